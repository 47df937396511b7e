#include "setup/OutputTrace.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>

namespace {
const wchar_t kTracePrefix[] = L"<FerroluxApp><MSIstarter> ";
constexpr int kPrefixLength = sizeof(kTracePrefix) / sizeof(wchar_t) - 1;
} // namespace

void OutputTrace(const wchar_t* format, ...) {
    wchar_t line[kTraceLineCapacity] = {};
    wmemcpy(line, kTracePrefix, kPrefixLength);
    va_list args;
    va_start(args, format);
    // Leave the last character alone: it stays the terminator even when the
    // message is cut.
    _vsnwprintf(line + kPrefixLength, kTraceLineCapacity - kPrefixLength - 1, format, args);
    va_end(args);
    OutputDebugStringW(line);
}
