#pragma once

// Setup's diagnostic line: "<FerroluxApp><MSIstarter> " and the formatted
// message, sent to the debugger output. The line holds 256 characters with
// its terminator; a longer message is cut to fit.
void OutputTrace(const wchar_t* format, ...);

// Characters of a trace line, terminator included.
constexpr int kTraceLineCapacity = 256;
