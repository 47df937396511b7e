#include "setup/SetupFolder.h"

#include <cwchar>

bool ReadSetupFolder(wchar_t (&folder)[kSetupPathCapacity]) {
    // A path that fills the buffer may have been cut (and, before Vista, is
    // left without a terminator).
    const DWORD length = GetModuleFileNameW(nullptr, folder, kSetupPathCapacity);
    if (length == 0 || length >= kSetupPathCapacity) {
        folder[0] = L'\0';
        return false;
    }
    wchar_t* last = wcsrchr(folder, L'\\');
    *(last != nullptr ? last : folder) = L'\0';
    return true;
}
