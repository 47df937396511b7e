// The processes a program started, as TraceRun /wait follows them: each one's
// image name and a handle of our own to wait on and read its exit code from,
// in the order they were started. The last one started is the installation.
#pragma once

#include "common/Scoped.h"

#include <windows.h>

#include <cstddef>

struct StartedProcess {
    ScopedHandle process; // invalid when it could not be copied
    DWORD copyError = 0;  // why
    DWORD processId = 0;
    wchar_t name[MAX_PATH] = {}; // image name without its folder; empty if unknown
};

class StartedProcesses {
  public:
    // How many are kept: past that the earliest ones are let go of; the last
    // one started is always kept.
    static constexpr size_t kCapacity = 64;

    // Keeps a process. `process` is borrowed: a copy of the handle is kept.
    const StartedProcess& Add(HANDLE process, DWORD processId);

    // Processes started, including those no longer kept.
    size_t count() const { return count_; }
    // The i-th kept process, oldest first, i below kept().
    const StartedProcess& at(size_t i) const;
    size_t kept() const { return count_ < kCapacity ? count_ : kCapacity; }
    // The last one started; count() must be above zero.
    const StartedProcess& last() const { return at(kept() - 1); }

  private:
    StartedProcess entries_[kCapacity];
    size_t count_ = 0;
};
