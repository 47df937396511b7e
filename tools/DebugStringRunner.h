// Runs a program as a debuggee and collects the strings it sends to the
// debugger output, in the order they arrive. Used by the TraceRun tool and by
// the tests that run whole programs.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

struct DebugRunOptions {
    // Complete command line of the program, its own path first.
    std::wstring commandLine;
    // Show command put in the start-up information, or -1 for none.
    int showCommand = -1;
    // Working folder of the program; empty for ours.
    std::wstring workingFolder;
    // The program is terminated after this long.
    DWORD timeoutMs = INFINITE;
};

struct DebugRunResult {
    bool started = false; // false: CreateProcessW failed with `error`
    DWORD error = 0;
    bool timedOut = false; // terminated after the timeout
    DWORD exitCode = 0;
    DWORD processId = 0;
};

// Starts the program and returns when it has ended. onLine receives each
// debug string as sent, without its terminator.
DebugRunResult RunWithDebugStrings(const DebugRunOptions& options,
                                   const std::function<void(const std::wstring&)>& onLine);
