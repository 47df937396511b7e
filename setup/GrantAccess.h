#pragma once

#include <windows.h>

// Replaces the whole DACL of the file or folder open as object (with
// WRITE_DAC) by one access-allowed entry, without inheritance, for the
// account or group `account` with the given mask. The DACL is written to
// this object alone: nothing is carried to or from the folders around it.
// Returns 1 when the DACL was replaced, else 0.
int GrantAccess(HANDLE object, PSID account, DWORD accessMask);
