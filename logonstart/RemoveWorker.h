#pragma once

#include <windows.h>

// Carries out DisableLogonStartup on the module's worker thread: deletes the
// requested task from the root task folder. Exit code: 0 once connected to
// the scheduler, whatever the deletion gives; otherwise the HRESULT of the
// failed connection.
DWORD WINAPI RemoveWorker(LPVOID);
