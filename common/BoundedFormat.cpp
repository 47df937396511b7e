#include "common/BoundedFormat.h"

#include <cwchar>

bool FormatBoundedV(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list args) {
    if (capacity == 0)
        return false;
    // The runtime leaves out the terminator when the text fills the count,
    // and answers -1 when the text is longer than the count.
    const int written = _vsnwprintf(buffer, capacity - 1, format, args);
    buffer[capacity - 1] = L'\0';
    return written >= 0;
}

bool FormatBounded(wchar_t* buffer, size_t capacity, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const bool fitted = FormatBoundedV(buffer, capacity, format, args);
    va_end(args);
    return fitted;
}
