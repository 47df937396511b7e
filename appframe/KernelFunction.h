#pragma once

#include <windows.h>

// A function of kernel32 looked up at run time, or null where this Windows
// lacks it: a program that imported it would not start there at all.
template <typename Function> Function KernelFunction(const char* name) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}
