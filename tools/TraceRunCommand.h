// What TraceRun does with its arguments: everything but reading its own
// command line and taking the console's control events, so that tests can
// run it in their own process.
#pragma once

#include <windows.h>

// TraceRun's own exit codes, apart from those programs and installers
// commonly end with.
const int kTraceRunNeedsElevation = 246;
const int kTraceRunNoInstallation = 247;
const int kTraceRunWriteFailed = 248;
const int kTraceRunStopped = 249;
const int kTraceRunCrashed = 250;
const int kTraceRunTimedOut = 251;
const int kTraceRunCannotStart = 252;
const int kTraceRunUsage = 253;

// Runs the program named in TraceRun's command line (`commandLine`, whole,
// TraceRun's own path first), printing its trace to standard output (and with /log:FILE to
// FILE), and returns the exit code for TraceRun. With /wait it then waits for
// the installation the program opened, the last process it started that was
// still running when it ended, and returns that one's code.
int TraceRunCommand(const wchar_t* commandLine);

// TraceRun's handler of console control events. Logoff is ignored; the
// others stop the run as StopTraceRun does. After the console's closing and
// shutdown it ends TraceRun with the run's code.
BOOL WINAPI TraceRunConsoleHandler(DWORD controlEvent);

// What TraceRun does on a console control event that stops it (Ctrl+C,
// Ctrl+Break, the console's closing, shutdown): a running TraceRunCommand
// stops being the program's debugger and leaves it running, says so in one
// line and returns kTraceRunStopped; so does a wait for the installation.
// Returns true once TraceRunCommand has returned, with its exit code; false
// when no program has been started yet, or when TraceRunCommand did not
// return in time (it is stuck writing).
bool StopTraceRun(DWORD controlEvent, int& exitCode);
