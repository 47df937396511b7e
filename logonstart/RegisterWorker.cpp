/*
 * Builds a logon task in memory and saves it with the scheduler. RegisterWorker passes the
 * module's request to RegisterLogonTask, which opens the connection, tries to delete an older task
 * of the name, gets a blank definition and hands it to the helpers in turn. Nothing is saved
 * before Register, the last step, so a failure in an earlier helper leaves no new task, though the
 * older one may be gone by then. The first fatal HRESULT ends the chain and becomes the thread's
 * exit code.
 */
#include "logonstart/RegisterWorker.h"

#include "logonstart/AdministratorsGroupName.h"
#include "logonstart/BstrArgument.h"
#include "logonstart/LogonStartOperations.h"
#include "logonstart/LogonStartRequest.h"
#include "logonstart/LogonStartTrace.h"
#include "logonstart/SchedulerConnection.h"

namespace {
// Report passes a single argument, the HRESULT, so a message used with it may hold one %x and no
// other conversion.
const wchar_t kGetRegistrationInfoFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot get identification pointer: %x";
const wchar_t kPutAuthorFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot put identification info: %x";
const wchar_t kPutDescriptionFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot put task description: %x";
const wchar_t kGetTriggersFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot get trigger collection: %x";
const wchar_t kCreateTriggerFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot add logon trigger to the Task %x";
const wchar_t kGetPrincipalFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot get principal pointer: %x";
const wchar_t kPutPrincipalIdFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot put the principal ID: %x";
const wchar_t kPutLogonTypeFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot put principal logon type: %x";
const wchar_t kPutRunLevelFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot put principal run level: %x";
const wchar_t kGetSettingsFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot get settings pointer: %x";
const wchar_t kIdleSettingsFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot put setting info: %x";
const wchar_t kGetActionsFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot get Task collection pointer: %x";
const wchar_t kCreateActionFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot create ActionCollection: %x";
const wchar_t kExecActionFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot get IID_IExecAction Interface: %x";
const wchar_t kPutPathFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot set path of executable: %x";
const wchar_t kPutArgumentsFailed[] =
    L"<LogonStart> EnableLogonStartup - Cannot set arguments of executable: %x";
const wchar_t kRegisterFailed[] = L"<LogonStart> EnableLogonStartup - Error saving the Task : %x";

const wchar_t kPrincipalId[] = L"Principal1";
// A duration of zero seconds, which the scheduler takes as no limit; its default would stop the
// program after three days.
const wchar_t kNoTimeLimit[] = L"PT0S";
const wchar_t kNoArguments[] = L"";
const wchar_t kEmptySecurityDescriptor[] = L"";

// Hands hr back unchanged, so a fatal step can trace and return in one statement, while
// SetPrincipal drops the result and goes on.
HRESULT Report(const wchar_t* message, HRESULT hr) {
    LogonStartTrace(message, hr);
    return hr;
}

// Author and description, each only when given; nothing at all when neither is.
HRESULT PutRegistrationInfo(ITaskDefinition* definition, const wchar_t* author,
                            const wchar_t* description) {
    if (!author && !description)
        return S_OK;
    ComPtr<IRegistrationInfo> info;
    HRESULT hr = definition->get_RegistrationInfo(info.put());
    if (FAILED(hr))
        return Report(kGetRegistrationInfoFailed, hr);
    if (author) {
        // WithBstr turns a failed copy into E_OUTOFMEMORY, so running out of memory is traced with
        // the same message as a refused author.
        hr = WithBstr(author, [&](BSTR text) { return info->put_Author(text); });
        if (FAILED(hr))
            return Report(kPutAuthorFailed, hr);
    }
    if (description) {
        hr = WithBstr(description, [&](BSTR text) { return info->put_Description(text); });
        if (FAILED(hr))
            return Report(kPutDescriptionFailed, hr);
    }
    return S_OK;
}

// One logon trigger with none of its properties set.
HRESULT AddLogonTrigger(ITaskDefinition* definition) {
    ComPtr<ITriggerCollection> triggers;
    HRESULT hr = definition->get_Triggers(triggers.put());
    if (FAILED(hr))
        return Report(kGetTriggersFailed, hr);
    ComPtr<ITrigger> trigger;
    // The new trigger belongs to the definition's collection and stays there when the local
    // pointers are released. With no user set on it, it fires at the logon of any user.
    hr = triggers->Create(TASK_TRIGGER_LOGON, trigger.put());
    triggers.reset();
    if (FAILED(hr))
        return Report(kCreateTriggerFailed, hr);
    return S_OK;
}

// The id and logon type are wished for, not needed: their failures only leave
// a message.
HRESULT SetPrincipal(ITaskDefinition* definition) {
    ComPtr<IPrincipal> principal;
    HRESULT hr = definition->get_Principal(principal.put());
    if (FAILED(hr))
        return Report(kGetPrincipalFailed, hr);
    hr = WithBstr(kPrincipalId, [&](BSTR id) { return principal->put_Id(id); });
    if (FAILED(hr))
        Report(kPutPrincipalIdFailed, hr);
    hr = principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN);
    if (FAILED(hr))
        Report(kPutLogonTypeFailed, hr);
    // This overwrites whatever the id and logon type left in hr, so from here only the run level
    // decides the result. The highest level gives an administrator's program its elevated rights
    // without a prompt at logon.
    hr = principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST);
    principal.reset();
    if (FAILED(hr))
        return Report(kPutRunLevelFailed, hr);
    return S_OK;
}

// No hard termination, no time limit, no regard to batteries or to the end of
// idleness. The single settings are best effort; only the idle settings
// object has to be there.
HRESULT SetSettings(ITaskDefinition* definition, int allowParallel) {
    ComPtr<ITaskSettings> settings;
    HRESULT hr = definition->get_Settings(settings.put());
    if (FAILED(hr))
        return Report(kGetSettingsFailed, hr);
    settings->put_AllowHardTerminate(VARIANT_FALSE);
    // Both battery settings are on by default: left alone, the task would not start on battery
    // power and would be stopped when the machine switches to it.
    settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE);
    settings->put_StopIfGoingOnBatteries(VARIANT_FALSE);
    WithBstr(kNoTimeLimit, [&](BSTR limit) { return settings->put_ExecutionTimeLimit(limit); });
    // Without this the scheduler's default holds: a new start is ignored while an instance is
    // still running.
    if (allowParallel)
        settings->put_MultipleInstances(TASK_INSTANCES_PARALLEL);

    ComPtr<IIdleSettings> idle;
    hr = settings->get_IdleSettings(idle.put());
    if (SUCCEEDED(hr)) {
        idle->put_StopOnIdleEnd(VARIANT_FALSE);
        idle.reset();
    }
    settings.reset();
    // hr still holds the result of get_IdleSettings, since that of put_StopOnIdleEnd is not kept.
    if (FAILED(hr))
        return Report(kIdleSettingsFailed, hr);
    return S_OK;
}

// One action that starts the program: the path exactly as given, no arguments.
HRESULT AddExecAction(ITaskDefinition* definition, const wchar_t* executablePath) {
    ComPtr<IActionCollection> actions;
    HRESULT hr = definition->get_Actions(actions.put());
    if (FAILED(hr))
        return Report(kGetActionsFailed, hr);
    ComPtr<IAction> action;
    hr = actions->Create(TASK_ACTION_EXEC, action.put());
    actions.reset();
    if (FAILED(hr))
        return Report(kCreateActionFailed, hr);
    ComPtr<IExecAction> execAction;
    // Create returns the general IAction, which has no path; path and arguments are set through
    // IExecAction. It holds its own reference, so action can go right after.
    hr = action->QueryInterface(IID_IExecAction, execAction.putVoid());
    action.reset();
    if (FAILED(hr))
        return Report(kExecActionFailed, hr);
    hr = WithBstr(executablePath, [&](BSTR path) { return execAction->put_Path(path); });
    if (FAILED(hr))
        return Report(kPutPathFailed, hr);
    hr = WithBstr(kNoArguments,
                  [&](BSTR arguments) { return execAction->put_Arguments(arguments); });
    if (FAILED(hr))
        return Report(kPutArgumentsFailed, hr);
    return S_OK;
}

// Gives variant a copy of text; false when no copy can be made.
bool SetText(ScopedVariant& variant, const wchar_t* text) {
    BSTR copy = SysAllocString(text);
    if (!copy)
        return false;
    // The type is set only once the copy exists, so a failure leaves the variant as it was. From
    // here the copy belongs to the variant. Pass one that holds nothing, because an earlier BSTR
    // would be overwritten without being freed.
    V_VT(&variant.get()) = VT_BSTR;
    V_BSTR(&variant.get()) = copy;
    return true;
}

// Saves the definition under the task name for the Administrators group, as
// a new task: an old one that could not be deleted makes this fail rather
// than be overwritten.
HRESULT Register(ITaskFolder* folder, ITaskDefinition* definition, const wchar_t* taskName) {
    wchar_t groupName[kGroupNameCapacity];
    // The name depends on the system's language, such as Administratoren on German Windows, so it
    // is looked up and not spelled out. An empty name is not stopped here; it goes on to the
    // scheduler.
    GetAdministratorsGroupName(groupName);
    ScopedVariant user;
    ScopedVariant noPassword;
    ScopedVariant securityDescriptor;
    if (!SetText(user, groupName) || !SetText(securityDescriptor, kEmptySecurityDescriptor))
        return Report(kRegisterFailed, E_OUTOFMEMORY);

    ComPtr<IRegisteredTask> task;
    // The account is a group, hence TASK_LOGON_GROUP and a password variant that is never filled.
    HRESULT hr = WithBstr(taskName, [&](BSTR path) {
        return folder->RegisterTaskDefinition(path, definition, TASK_CREATE, user.get(),
                                              noPassword.get(), TASK_LOGON_GROUP,
                                              securityDescriptor.get(), task.put());
    });
    if (FAILED(hr))
        return Report(kRegisterFailed, hr);
    return S_OK;
}

HRESULT RegisterLogonTask(const LogonStartRequest& request) {
    SchedulerConnection connection;
    HRESULT hr = connection.Open(kEnableOperation);
    if (FAILED(hr))
        return hr;
    // Borrowed from connection, which therefore has to live until Register has returned.
    ITaskFolder* folder = connection.folder();

    // An older task of that name goes first; a missing one is no error.
    WithBstr(request.taskName, [&](BSTR name) { return folder->DeleteTask(name, 0); });

    ComPtr<ITaskDefinition> definition;
    hr = connection.service()->NewTask(0, definition.put());
    // NewTask is the last use of the service, so it is released on success and failure alike; the
    // folder is still needed for Register.
    connection.ReleaseService();
    if (FAILED(hr)) {
        // A definition that cannot be made is worded like a service that cannot be.
        LogonStartTrace(kCreateServiceFailed, kEnableOperation, hr);
        return hr;
    }

    // A failed step skips the rest: if AddLogonTrigger fails, the principal, settings, action and
    // Register calls are passed over and its HRESULT is returned.
    hr = PutRegistrationInfo(definition.get(), request.taskAuthor, request.taskDescription);
    if (SUCCEEDED(hr))
        hr = AddLogonTrigger(definition.get());
    if (SUCCEEDED(hr))
        hr = SetPrincipal(definition.get());
    if (SUCCEEDED(hr))
        hr = SetSettings(definition.get(), request.allowParallel);
    if (SUCCEEDED(hr))
        hr = AddExecAction(definition.get(), request.executablePath);
    if (SUCCEEDED(hr))
        hr = Register(folder, definition.get(), request.taskName);
    return hr;
}
} // namespace

DWORD WINAPI RegisterWorker(LPVOID) {
    // The cast keeps the bits, and RunWorker casts them back to int: 0x80070005 leaves
    // EnableLogonStartup as -2147024891. The request needs no lock here, as its writer holds the
    // slot and waits for this thread to end.
    return static_cast<DWORD>(RegisterLogonTask(g_logonStartRequest));
}
