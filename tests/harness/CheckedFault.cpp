// Commits one fault of the kind a build's flags must stop, chosen by its
// argument, with the flags of its build's product code: "stack" (a stack buffer overrun
// by four bytes, through a pointer), "copy" (a runtime copy past a global array),
// "overflow" (signed overflow). Without a fault, or when the flags let the
// fault pass, it ends with code 0. "guard" sends the stack guard this start
// was given to the debugger output instead.
#include "common/StackGuard.h"

#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// Results go here so that the compiler keeps each fault.
volatile int g_sink;

// Each fault is small enough to go unnoticed without its check.
__attribute__((noinline)) void OverrunStack(volatile size_t count) {
    char buffer[8];
    // Through a pointer whose object the compiler cannot see: the checked
    // build's object-size check would end the program before the stack check.
    char* volatile escaped = buffer;
    char* p = escaped;
    for (size_t i = 0; i < count; ++i)
        p[i] = 'x';
    g_sink = buffer[0];
}

// Not on the stack, where the stack check would end it too, and not on the
// heap, whose block sizes the compiler does not know.
alignas(16) wchar_t g_block[4];

__attribute__((noinline)) void CopyPastBlock(volatile size_t count) {
    const wchar_t source[12] = L"abcdefghijk";
    std::memcpy(g_block, source, count * sizeof(wchar_t));
    g_sink = g_block[0];
}

__attribute__((noinline)) void OverflowSigned(volatile int addend) {
    volatile int value = INT_MAX;
    g_sink = value + addend;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 0;
    const wchar_t* fault = argv[1];
    if (std::wcscmp(fault, L"stack") == 0)
        // Four bytes cover a 32-bit stack cookie, which is random: one byte
        // would match its low byte once in 256 runs.
        OverrunStack(12);
    else if (std::wcscmp(fault, L"copy") == 0)
        CopyPastBlock(6);
    else if (std::wcscmp(fault, L"overflow") == 0)
        OverflowSigned(1);
    else if (std::wcscmp(fault, L"guard") == 0) {
        char line[32];
        std::snprintf(line, sizeof(line), "%p", reinterpret_cast<void*>(__stack_chk_guard));
        OutputDebugStringA(line);
    }
    return 0;
}
