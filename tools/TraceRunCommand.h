// What TraceRun does with its arguments: everything but reading its own
// command line, so that tests can run it in their own process.
#pragma once

// TraceRun's own exit codes, apart from those programs commonly end with.
const int kTraceRunCrashed = 250;
const int kTraceRunTimedOut = 251;
const int kTraceRunCannotStart = 252;
const int kTraceRunUsage = 253;

// Runs the program named in `arguments` (TraceRun's command line after its
// own path), printing its trace to standard output, and returns the exit
// code for TraceRun.
int TraceRunCommand(const wchar_t* arguments);
