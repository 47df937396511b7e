#include "common/StackGuard.h"

#include <windows.h>

extern "C" {
// The runtime's start-up for each subsystem, and where the linker put the
// image's headers.
int WinMainCRTStartup();
int mainCRTStartup();
extern const BYTE __ImageBase[];
}

// Until KitStart runs: the value libssp falls back to, a zero byte and a
// line feed that stop string copies.
uintptr_t __stack_chk_guard = 0xFF0A0000u;

namespace {

const char kStackSmashed[] = "*** stack smashing detected ***\n";

// One round of a finaliser of the guard's width (splitmix64's, murmur3's):
// every bit of the value reaches every bit of the result, so inputs that
// differ only in a few low bits (ids, ticks) still give unrelated guards.
uintptr_t Round(uintptr_t value) {
    if constexpr (sizeof(value) == 8) {
        value = (value ^ (value >> 30)) * static_cast<uintptr_t>(0xBF58476D1CE4E5B9ull);
        value = (value ^ (value >> 27)) * static_cast<uintptr_t>(0x94D049BB133111EBull);
        return value ^ (value >> 31);
    } else {
        value = (value ^ (value >> 16)) * 0x85EBCA6Bu;
        value = (value ^ (value >> 13)) * 0xC2B2AE35u;
        return value ^ (value >> 16);
    }
}

uintptr_t Mix(uintptr_t guard, uint64_t input) {
    guard = Round(guard ^ static_cast<uintptr_t>(input));
    if constexpr (sizeof(guard) < sizeof(input))
        guard = Round(guard ^ static_cast<uintptr_t>(input >> 32));
    return guard;
}

// What no one outside the process knows in advance, read with calls that
// load nothing, as Windows' own start-up of a /GS program does it: the
// system time, the process and thread ids, the tick count, the performance
// counter and where this start's stack lies.
[[gnu::no_stack_protector]] uintptr_t MixedGuard() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uintptr_t guard = Mix(0, (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    guard = Mix(guard, GetCurrentProcessId());
    guard = Mix(guard, GetCurrentThreadId());
    guard = Mix(guard, GetTickCount());
    guard = Mix(guard, static_cast<uint64_t>(counter.QuadPart));
    guard = Mix(guard, reinterpret_cast<uintptr_t>(&counter));
    // Zero would let an overrun of zeros pass.
    return guard != 0 ? guard : __stack_chk_guard;
}

} // namespace

// No function that checks its cookie is running yet: the runtime's start-up
// and everything after it see the mixed guard only.
[[gnu::no_stack_protector]] int KitStart() {
    __stack_chk_guard = MixedGuard();
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(__ImageBase);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(__ImageBase + dos->e_lfanew);
    return headers->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI ? WinMainCRTStartup()
                                                                            : mainCRTStartup();
}

// A stack that was overrun is not trusted for anything more: no handler of
// the program's runs, the process ends where it is.
void EndAtFailedCheck(const char* message) {
    OutputDebugStringA(message);
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_trap();
}

extern "C" [[noreturn]] void __stack_chk_fail() {
    EndAtFailedCheck(kStackSmashed);
}
