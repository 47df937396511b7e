#include "logonstart/QueryWorker.h"

#include "common/BoundedFormat.h"
#include "logonstart/LogonStartOperations.h"
#include "logonstart/LogonStartRequest.h"
#include "logonstart/SchedulerConnection.h"

#include <cwchar>

namespace {
const wchar_t kTaskPathFormat[] = L"\\%s";

// The folder's GetTask wants a path: a backslash and the name.
void GetTask(ITaskFolder* folder, const wchar_t* taskName, ComPtr<IRegisteredTask>& task) {
    const size_t length = wcslen(taskName);
    // Room for the backslash and the name; the BSTR adds the terminator.
    ScopedBstr path(SysAllocStringLen(nullptr, static_cast<UINT>(length + 1)));
    if (!path)
        return;
    FormatBounded(path.get(), length + 2, kTaskPathFormat, taskName);
    folder->GetTask(path.get(), task.put());
}

// Only the first trigger counts. The objects go in the reverse order of
// their coming.
bool IsEnabledLogonTask(ITaskFolder* folder, const wchar_t* taskName) {
    ComPtr<IRegisteredTask> task;
    GetTask(folder, taskName, task);
    if (!task)
        return false;
    VARIANT_BOOL taskEnabled = VARIANT_FALSE;
    if (FAILED(task->get_Enabled(&taskEnabled)) || taskEnabled != VARIANT_TRUE)
        return false;
    ComPtr<ITaskDefinition> definition;
    if (FAILED(task->get_Definition(definition.put())))
        return false;
    ComPtr<ITriggerCollection> triggers;
    if (FAILED(definition->get_Triggers(triggers.put())))
        return false;
    ComPtr<ITrigger> trigger;
    triggers->get_Item(1, trigger.put()); // the collection counts from 1
    if (!trigger)
        return false;
    VARIANT_BOOL triggerEnabled = VARIANT_FALSE;
    TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_EVENT;
    const HRESULT enabledResult = trigger->get_Enabled(&triggerEnabled);
    const HRESULT typeResult = trigger->get_Type(&type);
    return SUCCEEDED(enabledResult) && SUCCEEDED(typeResult) && triggerEnabled == VARIANT_TRUE &&
           type == TASK_TRIGGER_LOGON;
}
} // namespace

DWORD WINAPI QueryWorker(LPVOID) {
    SchedulerConnection connection;
    if (FAILED(connection.Open(kQueryOperation)))
        return 0;
    connection.ReleaseService();
    return IsEnabledLogonTask(connection.folder(), g_logonStartRequest.taskName) ? 1 : 0;
}
