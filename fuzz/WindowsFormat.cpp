// The Windows runtime's _vsnwprintf as far as the bounded formatter relies on
// it, over the C library's vswprintf: %s and %c take wide characters, at most
// `count` characters are written, and a text of `count` characters or more
// gets no terminator (the result is then `count` or -1).
#include "fuzz/WindowsFormat.h"

#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

// In Windows' wide formatting %s and %c are wide unless sized; here they
// need the l.
std::vector<wchar_t> WithWideStrings(const wchar_t* format) {
    std::vector<wchar_t> out;
    for (const wchar_t* p = format; *p != L'\0'; ++p) {
        out.push_back(*p);
        if (*p != L'%')
            continue;
        bool sized = false;
        for (++p; *p != L'\0' && std::wcschr(L"-+ #0123456789.*hlLwI", *p) != nullptr; ++p) {
            sized = sized || std::wcschr(L"hlLwI", *p) != nullptr;
            out.push_back(*p);
        }
        if (*p == L'\0')
            break;
        if ((*p == L's' || *p == L'c') && !sized)
            out.push_back(L'l');
        out.push_back(*p);
    }
    out.push_back(L'\0');
    return out;
}

} // namespace

extern "C" int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
    const std::vector<wchar_t> wide = WithWideStrings(format);
    std::vector<wchar_t> full(256);
    int length;
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        length = std::vswprintf(full.data(), full.size(), wide.data(), copy);
        va_end(copy);
        if (length >= 0)
            break;
        if (full.size() > (1u << 24))
            std::abort(); // not a matter of room: a format the model does not know
        full.resize(full.size() * 2);
    }
    const size_t written = static_cast<size_t>(length) < count ? length : count;
    std::wmemcpy(buffer, full.data(), written);
    if (static_cast<size_t>(length) < count) {
        buffer[length] = L'\0';
        return length;
    }
    return static_cast<size_t>(length) == count ? length : -1;
}
