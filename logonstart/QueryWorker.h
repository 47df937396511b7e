#pragma once

#include <windows.h>

// Carries out IsLogonStartupEnabled on the module's worker thread. Exit code:
// 1 when the requested task exists in the root task folder, is enabled and
// its first trigger is an enabled logon trigger; 0 otherwise and on every
// failure.
DWORD WINAPI QueryWorker(LPVOID);
