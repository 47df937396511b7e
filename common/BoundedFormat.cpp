#include "common/BoundedFormat.h"

#include <cwchar>

void FormatBoundedV(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list args) {
    if (capacity == 0)
        return;
    // The runtime leaves out the terminator when the text fills the count.
    _vsnwprintf(buffer, capacity - 1, format, args);
    buffer[capacity - 1] = L'\0';
}

void FormatBounded(wchar_t* buffer, size_t capacity, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatBoundedV(buffer, capacity, format, args);
    va_end(args);
}
