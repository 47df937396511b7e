#include "tools/StartedProcesses.h"

#include <psapi.h>

#include <cwchar>

namespace {

// The image name of a process, from the path the system keeps for it (in its
// device form, which every version since Windows XP gives).
void ReadImageName(HANDLE process, wchar_t (&name)[MAX_PATH]) {
    wchar_t path[MAX_PATH];
    if (GetProcessImageFileNameW(process, path, MAX_PATH) == 0)
        return;
    const wchar_t* slash = wcsrchr(path, L'\\');
    wcscpy(name, slash ? slash + 1 : path);
}

// Whether `process` ended before `program`, by the exit times the system
// keeps: it may have ended in the moment before this look and still after
// the program. Windows keeps those times at its timer's resolution (about
// 15.6 ms), so a process the program waited for can end at the program's own
// time: a tie counts as ended before, and only a process still running after
// the program can be the installation. One that cannot be waited on may be it.
bool EndedBefore(HANDLE process, HANDLE program) {
    if (!process || WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
        return false;
    FILETIME ended{}, programEnded{}, unused{};
    if (!GetProcessTimes(process, &unused, &ended, &unused, &unused) ||
        !GetProcessTimes(program, &unused, &programEnded, &unused, &unused))
        return true;
    return CompareFileTime(&ended, &programEnded) <= 0;
}

} // namespace

const StartedProcess& StartedProcesses::Add(HANDLE process, DWORD processId) {
    StartedProcess& entry = entries_[count_ % kCapacity];
    ++count_;
    HANDLE copy = nullptr;
    entry.copyError = DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, 0,
                                      FALSE, DUPLICATE_SAME_ACCESS)
                          ? 0
                          : GetLastError();
    entry.process.reset(copy);
    entry.processId = processId;
    entry.endedHere = false;
    entry.name[0] = L'\0';
    ReadImageName(process, entry.name);
    // Reported after the program's end, it was created before and has not
    // run yet.
    entry.outlivedProgram = programEnded_;
    return entry;
}

void StartedProcesses::ProgramEnded(HANDLE program) {
    programEnded_ = true;
    // The kept ones fill the first kept() entries, in whatever order.
    for (size_t i = 0; i < kept(); ++i)
        entries_[i].outlivedProgram = !EndedBefore(entries_[i].process.get(), program);
}

void StartedProcesses::EndedHere(DWORD processId) {
    // The newest of that id: an id is given again once its process is gone.
    for (size_t i = kept(); i > 0; --i) {
        StartedProcess& entry = entries_[Slot(i - 1)];
        if (entry.processId == processId) {
            entry.endedHere = true;
            return;
        }
    }
}

const StartedProcess* StartedProcesses::installation() const {
    for (size_t i = kept(); i > 0; --i) {
        if (at(i - 1).outlivedProgram && !at(i - 1).endedHere)
            return &at(i - 1);
    }
    return nullptr;
}

size_t StartedProcesses::Slot(size_t i) const {
    const size_t oldest = count_ < kCapacity ? 0 : count_ % kCapacity;
    return (oldest + i) % kCapacity;
}

const StartedProcess& StartedProcesses::at(size_t i) const {
    return entries_[Slot(i)];
}
