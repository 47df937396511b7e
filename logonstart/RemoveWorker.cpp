#include "logonstart/RemoveWorker.h"

#include "logonstart/BstrArgument.h"
#include "logonstart/LogonStartOperations.h"
#include "logonstart/LogonStartRequest.h"
#include "logonstart/SchedulerConnection.h"

DWORD WINAPI RemoveWorker(LPVOID) {
    SchedulerConnection connection;
    HRESULT hr = connection.Open(kDisableOperation);
    if (FAILED(hr))
        return static_cast<DWORD>(hr);
    // A task that is missing or may not be deleted is not reported.
    WithBstr(g_logonStartRequest.taskName,
             [&](BSTR name) { return connection.folder()->DeleteTask(name, 0); });
    return 0;
}
