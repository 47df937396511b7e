// TraceRun.exe of the build under test as a child process, its output and
// error output going into pipes or files the test reads.
#pragma once

#include "common/Scoped.h"

#include <windows.h>

#include <string>

// A pipe whose write end a child inherits.
struct Pipe {
    Pipe();
    ScopedHandle reader;
    ScopedHandle writer;
};

// Everything written to a pipe until its last writer closes it.
std::string ReadToEnd(HANDLE reader);
// What a pipe holds now. Its write ends need not be closed: under Wine a
// program that TraceRun starts keeps a copy of TraceRun's standard handles.
std::string ReadAvailable(HANDLE reader);
// What a pipe holds, waiting up to timeoutMs until it holds `text`.
std::string ReadUntil(HANDLE reader, const std::string& text, DWORD timeoutMs);

// The whole command line of TraceRun.exe of the build under test with the
// given arguments.
std::wstring TraceRunCommandLine(const std::wstring& arguments);

// Starts TraceRun with the given arguments, its output and error output going
// to the given inheritable handles.
PROCESS_INFORMATION StartTraceRun(const std::wstring& arguments, HANDLE output, HANDLE errors);

// The exit code of a process, waiting up to timeoutMs for its end.
DWORD WaitForExitCode(HANDLE process, DWORD timeoutMs = 30000);

// Runs TraceRun with the given arguments and returns what it printed.
std::string RunTraceRun(const std::wstring& arguments, DWORD& exitCode, DWORD timeoutMs = 30000);
