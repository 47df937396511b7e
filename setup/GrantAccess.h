#pragma once

#include <windows.h>

// Replaces the whole DACL of a file or folder by one access-allowed entry,
// without inheritance, for the named account or group (as the local system
// knows it) with the given mask. Returns 1 when the DACL was replaced, else 0.
int GrantAccess(const wchar_t* path, const wchar_t* accountName, DWORD accessMask);
