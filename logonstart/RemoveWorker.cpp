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
    // A task that is missing or may not be deleted is not reported; a name
    // that cannot be handed to the scheduler leaves the task untried, and is.
    return static_cast<DWORD>(WithBstr(g_logonStartRequest.taskName, [&](BSTR name) {
        connection.folder()->DeleteTask(name, 0);
        return S_OK;
    }));
}
