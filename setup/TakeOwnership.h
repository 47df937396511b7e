#pragma once

#include <windows.h>

// Makes the process's user the owner of the file or folder open as object
// (with WRITE_OWNER; the caller enables the take-ownership privilege where it
// is needed). Returns 1 when the owner was set, else 0.
int TakeOwnership(HANDLE object);
