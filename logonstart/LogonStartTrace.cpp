#include "logonstart/LogonStartTrace.h"

#include <cstdarg>
#include <cwchar>

namespace {
// Characters of a formatted message, terminator included; the longest one
// the module words is well under this.
constexpr int kMessageCapacity = 512;

LogonStartTraceSink g_sink = nullptr;
} // namespace

void SetLogonStartTraceSink(LogonStartTraceSink sink) {
    g_sink = sink;
}

void LogonStartTrace(const wchar_t* format, ...) {
    if (!g_sink)
        return;
    wchar_t message[kMessageCapacity] = {};
    va_list args;
    va_start(args, format);
    // The last character stays the terminator even when the text is cut.
    _vsnwprintf(message, kMessageCapacity - 1, format, args);
    va_end(args);
    g_sink(message);
}
