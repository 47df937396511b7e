#include "tests/support/WineTaskFolder.h"

#include <gtest/gtest.h>

namespace {
const wchar_t kProgram[] = L"C:\\windows\\notepad.exe";
constexpr int kConnectTries = 10;
constexpr DWORD kConnectPause = 1000; // ms
} // namespace

WineTaskFolder::WineTaskFolder(std::vector<std::wstring> keptAbsent)
    : keptAbsent_(std::move(keptAbsent)) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ITaskService, service_.putVoid()));
    if (!service_)
        return;
    // Wine starts its scheduler service for the first connection; on a loaded
    // machine that start can outlast the connection's wait.
    ScopedVariant none;
    HRESULT connected = E_FAIL;
    for (int tries = 0; tries < kConnectTries && connected != S_OK; ++tries) {
        if (tries > 0)
            Sleep(kConnectPause);
        connected = service_->Connect(none.get(), none.get(), none.get(), none.get());
    }
    ScopedBstr root(SysAllocString(L"\\"));
    if (connected != S_OK || service_->GetFolder(root.get(), folder_.put()) != S_OK ||
        service_->NewTask(0, definition_.put()) != S_OK) {
        ADD_FAILURE() << "the Task Scheduler gives no task folder (connection 0x" << std::hex
                      << connected << ")";
        folder_.reset();
        definition_.reset();
        return;
    }
    for (const std::wstring& name : keptAbsent_)
        Delete(name);
}

WineTaskFolder::~WineTaskFolder() {
    for (const std::wstring& name : keptAbsent_)
        Delete(name);
    // The members would otherwise be released after this body, when COM is already shut down.
    definition_.reset();
    folder_.reset();
    service_.reset();
    CoUninitialize();
}

void WineTaskFolder::CreateDailyTask(const wchar_t* name) {
    ASSERT_TRUE(definition_) << "no task definition";
    ComPtr<ITriggerCollection> triggers;
    ASSERT_EQ(S_OK, definition_->get_Triggers(triggers.put()));
    ComPtr<ITrigger> trigger;
    ASSERT_EQ(S_OK, triggers->Create(TASK_TRIGGER_DAILY, trigger.put()));
    ComPtr<IActionCollection> actions;
    ASSERT_EQ(S_OK, definition_->get_Actions(actions.put()));
    ComPtr<IAction> action;
    ASSERT_EQ(S_OK, actions->Create(TASK_ACTION_EXEC, action.put()));
    ComPtr<IExecAction> execAction;
    ASSERT_EQ(S_OK, action->QueryInterface(IID_IExecAction, execAction.putVoid()));
    ScopedBstr program(SysAllocString(kProgram));
    ASSERT_EQ(S_OK, execAction->put_Path(program.get()));

    ScopedBstr path(SysAllocString(name));
    ScopedVariant none;
    ComPtr<IRegisteredTask> task;
    ASSERT_EQ(S_OK, folder_->RegisterTaskDefinition(
                        path.get(), definition_.get(), TASK_CREATE, none.get(), none.get(),
                        TASK_LOGON_INTERACTIVE_TOKEN, none.get(), task.put()));
    ASSERT_TRUE(HasTask(name));
}

bool WineTaskFolder::HasTask(const wchar_t* name) {
    ScopedBstr path(SysAllocString((std::wstring(L"\\") + name).c_str()));
    ComPtr<IRegisteredTask> task;
    if (folder_)
        folder_->GetTask(path.get(), task.put());
    return static_cast<bool>(task);
}

namespace {
// The task's definition as the scheduler keeps it; false when it has none.
bool GetDefinition(ITaskFolder* folder, const wchar_t* name, ComPtr<ITaskDefinition>& definition) {
    ScopedBstr path(SysAllocString((std::wstring(L"\\") + name).c_str()));
    ComPtr<IRegisteredTask> task;
    return folder && SUCCEEDED(folder->GetTask(path.get(), task.put())) &&
           SUCCEEDED(task->get_Definition(definition.put())) && definition;
}

// The first exec action of the task; false when it has none.
bool GetFirstExecAction(ITaskFolder* folder, const wchar_t* name, ComPtr<IExecAction>& execAction) {
    ComPtr<ITaskDefinition> definition;
    ComPtr<IActionCollection> actions;
    LONG count = 0;
    if (!GetDefinition(folder, name, definition) ||
        FAILED(definition->get_Actions(actions.put())) || FAILED(actions->get_Count(&count)) ||
        count < 1)
        return false;
    ComPtr<IAction> action;
    return SUCCEEDED(actions->get_Item(1, action.put())) &&
           SUCCEEDED(action->QueryInterface(IID_IExecAction, execAction.putVoid()));
}

template <typename Getter>
std::wstring ExecText(ITaskFolder* folder, const wchar_t* name, Getter get) {
    ComPtr<IExecAction> execAction;
    ScopedBstr text;
    if (!GetFirstExecAction(folder, name, execAction) || FAILED(get(execAction.get(), text)) ||
        !text.get())
        return {};
    return text.get();
}
} // namespace

std::wstring WineTaskFolder::ActionPath(const wchar_t* name) {
    return ExecText(folder_.get(), name, [](IExecAction* action, ScopedBstr& text) {
        return action->get_Path(text.put());
    });
}

std::wstring WineTaskFolder::ActionArguments(const wchar_t* name) {
    return ExecText(folder_.get(), name, [](IExecAction* action, ScopedBstr& text) {
        return action->get_Arguments(text.put());
    });
}

bool WineTaskFolder::StartsAtLogon(const wchar_t* name) {
    ComPtr<ITaskDefinition> definition;
    ComPtr<ITriggerCollection> triggers;
    ComPtr<ITrigger> trigger;
    TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_EVENT;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    return GetDefinition(folder_.get(), name, definition) &&
           SUCCEEDED(definition->get_Triggers(triggers.put())) &&
           SUCCEEDED(triggers->get_Item(1, trigger.put())) && SUCCEEDED(trigger->get_Type(&type)) &&
           SUCCEEDED(trigger->get_Enabled(&enabled)) && type == TASK_TRIGGER_LOGON &&
           enabled == VARIANT_TRUE;
}

bool WineTaskFolder::MakesLogonTriggers() {
    ComPtr<ITaskDefinition> definition;
    ComPtr<ITriggerCollection> triggers;
    ComPtr<ITrigger> trigger;
    return service_ && SUCCEEDED(service_->NewTask(0, definition.put())) &&
           SUCCEEDED(definition->get_Triggers(triggers.put())) &&
           SUCCEEDED(triggers->Create(TASK_TRIGGER_LOGON, trigger.put()));
}

// A task that does not exist is the usual case, so the result is ignored; the folder is empty when
// setup failed.
void WineTaskFolder::Delete(const std::wstring& name) {
    ScopedBstr path(SysAllocString(name.c_str()));
    if (folder_)
        folder_->DeleteTask(path.get(), 0);
}
