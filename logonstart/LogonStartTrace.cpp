#include "logonstart/LogonStartTrace.h"

#include "common/BoundedFormat.h"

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
    FormatBoundedV(message, kMessageCapacity, format, args);
    va_end(args);
    g_sink(message);
}
