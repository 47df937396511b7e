// Runs a program as a debuggee and reports what it does that a person reading
// its trace needs to see: the strings it sends to the debugger output, in the
// order they arrive, the exceptions it raises, and how it ended. Used by the
// TraceRun tool and its tests. The program never ends because its debugger
// does: should this process end while the program runs, the program runs on.
#pragma once

#include <windows.h>

#include <cstddef>

// The longest debug string passed on whole, in characters; the rest of a
// longer one is dropped (a string without its NUL would otherwise be read up
// to the end of the program's memory).
const size_t kDebugStringLimit = 1048576;

struct DebugRunOptions {
    // Complete command line of the program, its own path first.
    const wchar_t* commandLine = L"";
    // Show command put in the start-up information, or -1 for none.
    int showCommand = -1;
    // Working folder of the program; null for ours.
    const wchar_t* workingFolder = nullptr;
    // The program is terminated after this long.
    DWORD timeoutMs = INFINITE;
    // Once this is nonzero (set by the sink or by another thread), the runner
    // stops being the program's debugger and returns; the program runs on.
    const volatile LONG* stop = nullptr;
    // Stop the program at its entry point for DebugRunSink::AtEntryPoint. Only
    // for a program of the runner's own size.
    bool stopAtEntry = false;
    // Learn of every process the program starts (DebugRunSink::ChildStarted).
    // Each is the runner's debuggee only until its creation is reported: it is
    // let go of before it runs its first instruction, so it runs as it would
    // without a debugger, and so do the processes it starts in turn; one that
    // cannot be let go of is ended rather than left waiting for its debugger.
    // A creation may be reported after the program's exit: the runner returns
    // once no process the program started is still to be reported.
    bool followChildren = false;
    // A job object the program is put in where the system lets it (a job of
    // the runner's own before Windows 8 does not), so that the termination at
    // the time limit ends every process it started too, at any depth.
    HANDLE job = nullptr;
};

struct DebugRunResult {
    bool started = false; // false: CreateProcessW failed with `error`
    DWORD error = 0;
    bool timedOut = false; // ended by the runner's termination after the timeout
    bool detached = false; // left running on `stop`
    bool crashed = false;  // ended by an exception nothing handled
    DWORD exitCode = 0;
    DWORD processId = 0;
    bool inJob = false; // the program was put in DebugRunOptions::job
};

// How a piece of a debug string relates to the rest of the string.
enum class DebugTextEnd {
    More,      // more of the same string follows
    Complete,  // the string ends here
    Truncated, // the string went on past kDebugStringLimit
};

// Receives what the program does. The default of each call ignores it.
class DebugRunSink {
  public:
    // A piece of a debug string, without its terminator. Long strings come in
    // several pieces; a piece never ends between the two halves of a
    // surrogate pair.
    virtual void Text(const wchar_t* piece, size_t length, DebugTextEnd end);
    // An exception of the program other than the loader's start-up
    // breakpoints. firstChance is false once no handler of the program took
    // it: the program then ends.
    virtual void Exception(DWORD code, const void* address, bool firstChance);
    // With DebugRunOptions::stopAtEntry: the program is about to run its
    // first instruction; the loader has filled its import slots.
    virtual void AtEntryPoint(HANDLE process, void* imageBase);
    // The program has ended; its memory can still be read.
    virtual void Ended(HANDLE process);
    // With DebugRunOptions::followChildren: the program has started a process.
    // The handle (with every access right) is valid only during the call; a
    // sink that waits for the process duplicates it.
    virtual void ChildStarted(HANDLE process, DWORD processId);
    // A process the program started could not be let go of and was ended:
    // whenever it ends, it is not the program's to wait for.
    virtual void ChildEnded(DWORD processId);

  protected:
    ~DebugRunSink() = default;
};

// Starts the program and returns when it has ended.
DebugRunResult RunWithDebugStrings(const DebugRunOptions& options, DebugRunSink& sink);
