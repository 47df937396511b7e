#pragma once

#include <windows.h>

// Setup links the libraries that not every run needs (COM and automation, the
// process status library, the package engine's library) through delay-import libraries: their
// functions keep their import slots, in the program's delay-import table, and the first call of one
// loads its library. Every such call comes through the toolchain's
// __delayLoadHelper2, which DelayedImports.cpp defines:
// - the library is loaded from the system folder only, once, and stays loaded;
// - the function is looked up on each call and its slot left as it is, so that
//   each call leads through the slot (where tests and the fault injector
//   redirect it), and a function that could not be reached once is tried
//   again on the next call;
// - when the library cannot be loaded, or lacks the function, the call fails
//   as the function fails: see FailingStandIn.

// What runs in place of the named function when it cannot be reached: it
// returns the function's failure without doing anything (an HRESULT of
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), FALSE, 0 or null; the error of the
// failed load or look-up for a function whose result is an error code, where
// 0 would mean success; nothing for a function without a result) and leaves
// the last error of the failed load or look-up. Null for a function that Setup does not
// delay-import.
FARPROC FailingStandIn(const char* name);
