#include "appframe/SystemDllSearch.h"

#include "appframe/KernelFunction.h"

#include <windows.h>

// Both calls are looked up rather than imported: Vista and 7 without their
// loader update lack the first, XP before its first service pack the second.
void LimitDllSearchToSystem() {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    using SetDllDirectoryFunction = BOOL(WINAPI*)(const wchar_t*);
    auto setDefault = KernelFunction<SetDefaultDllDirectoriesFunction>("SetDefaultDllDirectories");
    if (setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return;
    // Older systems: at least take the current directory out of the search.
    if (auto setDirectory = KernelFunction<SetDllDirectoryFunction>("SetDllDirectoryW"))
        setDirectory(L"");
}
