// The stack protector's guard value and the end of a program whose checks
// failed, ours rather than the runtime's libssp: its start-up takes the guard
// from CryptoAPI, which loads three libraries into every start. Every program
// with product code in it starts at KitStart (its entry point), which mixes
// the guard before the runtime's start-up runs, then hands over to it.
#pragma once

#include <cstdint>

extern "C" {
// The value every protected function compares its stack cookie with.
extern uintptr_t __stack_chk_guard;
// The entry point: sets the guard, then runs the runtime's start-up for the
// program's subsystem. Named alike in both builds.
int KitStart() __asm__("KitStart");
}

// Ends the program at once with STATUS_STACK_BUFFER_OVERRUN, as Windows ends
// a program whose security check failed; the message goes to the debugger
// output first.
[[noreturn]] void EndAtFailedCheck(const char* message);
