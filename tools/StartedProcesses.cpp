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
    entry.name[0] = L'\0';
    ReadImageName(process, entry.name);
    return entry;
}

const StartedProcess& StartedProcesses::at(size_t i) const {
    const size_t oldest = count_ < kCapacity ? 0 : count_ % kCapacity;
    return entries_[(oldest + i) % kCapacity];
}
