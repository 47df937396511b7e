// Every line the programs of the machine send to the debugger output while
// the object lives, in the order they come, read through the shared
// debug-output buffer on a thread of its own: what Setup traces and what the
// programs of a package engine trace, such as Launcher run by an
// installation. The buffer has one reader at a time, so a program the test
// runs meanwhile is run through RunProgram(recorder, ...).
#pragma once

#include "tests/support/ProgramRunner.h"
#include "tools/DbwinListener.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct DebugLine {
    DWORD writer; // process id
    std::wstring text;
};

class DebugOutputRecorder {
  public:
    DebugOutputRecorder();
    ~DebugOutputRecorder();
    DebugOutputRecorder(const DebugOutputRecorder&) = delete;
    DebugOutputRecorder& operator=(const DebugOutputRecorder&) = delete;

    // The lines so far, including every line sent before the call.
    std::vector<DebugLine> Lines();

  private:
    static void Keep(void* self, DWORD writer, const wchar_t* line);

    DbwinListener listener_;
    ScopedHandle stop_;
    std::mutex mutex_;
    std::condition_variable markRead_;
    std::vector<DebugLine> lines_;
    unsigned marksSeen_ = 0;
    unsigned marksSent_ = 0;
    std::thread reader_;
};

// Runs a whole program as RunProgram does, its lines taken from the recorder.
ProgramRun RunProgram(DebugOutputRecorder& recorder, const std::wstring& commandLine,
                      DWORD timeoutMs);
