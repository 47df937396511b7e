// The processes a program started, as TraceRun /wait follows them: each one's
// image name and a handle of our own to wait on and read its exit code from,
// in the order their creation was reported. The installation is the last one
// of those still running when the program ended: one that ended before it,
// or at the same time as far as the system's times tell, was the program's to
// wait for.
#pragma once

#include "common/Scoped.h"

#include <windows.h>

#include <cstddef>

struct StartedProcess {
    ScopedHandle process; // invalid when it could not be copied
    DWORD copyError = 0;  // why
    DWORD processId = 0;
    wchar_t name[MAX_PATH] = {};  // image name without its folder; empty if unknown
    bool outlivedProgram = false; // still running when the program ended
    bool endedHere = false;       // ended by TraceRun, which could not let it go
};

class StartedProcesses {
  public:
    // How many are kept: past that the earliest ones are let go of; the last
    // one started is always kept.
    static constexpr size_t kCapacity = 64;

    // Keeps a process. `process` is borrowed: a copy of the handle is kept.
    const StartedProcess& Add(HANDLE process, DWORD processId);
    // The program has ended (its handle, borrowed): notes which of the kept
    // processes were still running then. Those added afterwards were.
    void ProgramEnded(HANDLE program);
    // TraceRun ended the process: it is never the installation, however late
    // its end comes.
    void EndedHere(DWORD processId);

    // Processes started, including those no longer kept.
    size_t count() const { return count_; }
    // The i-th kept process, oldest first, i below kept().
    const StartedProcess& at(size_t i) const;
    size_t kept() const { return count_ < kCapacity ? count_ : kCapacity; }
    // The installation: the last kept process that outlived the program and
    // was not ended here; null when there is none.
    const StartedProcess* installation() const;

  private:
    // Where the i-th kept process, oldest first, lies in entries_.
    size_t Slot(size_t i) const;

    StartedProcess entries_[kCapacity];
    size_t count_ = 0;
    bool programEnded_ = false;
};
