#include "appframe/SystemDllSearch.h"

#include <windows.h>

namespace {

// Both calls are looked up rather than imported: Vista and 7 without their
// loader update lack the first, XP before its first service pack the second,
// and a missing import would stop the program from starting at all.
template <typename Function> Function KernelFunction(const char* name) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

} // namespace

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
