#pragma once

#include <windows.h>

// Makes owner (the process's user, read once by the caller) the owner of the
// file or folder open as object (with WRITE_OWNER; the caller enables the
// take-ownership privilege where it is needed). Returns 1 when the owner was
// set, else 0.
int TakeOwnership(HANDLE object, PSID owner);

// The process's user, read from its token into user; null when it cannot be read.
constexpr DWORD kTokenUserCapacity = 4096;
PSID ReadTokenUser(BYTE (&user)[kTokenUserCapacity]);
