/*
 * Builds the trace line in one stack buffer, the message formatted behind the prefix.
 */
#include "setup/OutputTrace.h"

#include "common/BoundedFormat.h"

#include <windows.h>

#include <cwchar>

namespace {
const wchar_t kTracePrefix[] = L"<FerroluxApp><MSIstarter> ";
// Leaves out the terminator, which would end the line before the message: 26 characters, so 230 of
// 256 remain.
constexpr int kPrefixLength = sizeof(kTracePrefix) / sizeof(wchar_t) - 1;
} // namespace

void OutputTrace(const wchar_t* format, ...) {
    wchar_t line[kTraceLineCapacity] = {};
    wmemcpy(line, kTracePrefix, kPrefixLength);
    va_list args;
    va_start(args, format);
    FormatBoundedV(line + kPrefixLength, kTraceLineCapacity - kPrefixLength, format, args);
    va_end(args);
    OutputDebugStringW(line);
}
