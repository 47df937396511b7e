#include "setup/SetupFolder.h"

#include "setup/PathForms.h"

#include <cwchar>

bool ReadSetupFolder(wchar_t (&folder)[kSetupPathCapacity]) {
    // A path that fills the buffer may have been cut (and, before Vista, is
    // left without a terminator).
    const DWORD length = GetModuleFileNameW(nullptr, folder, kSetupPathCapacity);
    if (length == 0 || length >= kSetupPathCapacity || !IsFullPath(folder)) {
        folder[0] = L'\0';
        return false;
    }
    *wcsrchr(folder, L'\\') = L'\0';
    return true;
}
