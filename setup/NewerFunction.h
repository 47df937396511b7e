#pragma once

#include <windows.h>

// A function of a system library the program has loaded that older Windows
// versions lack: null there.
template <typename Fn> Fn NewerFunction(const wchar_t* library, const char* name) {
    const HMODULE module = GetModuleHandleW(library);
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                  : nullptr;
}
