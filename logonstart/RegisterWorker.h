#pragma once

#include <windows.h>

// Carries out EnableLogonStartup on the module's worker thread: replaces the
// requested task in the root task folder by one that starts the requested
// program at every logon, for the Administrators group with the highest run
// level. Exit code: 0 once registered, otherwise the failing HRESULT.
DWORD WINAPI RegisterWorker(LPVOID);
