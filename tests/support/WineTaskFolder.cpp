#include "tests/support/WineTaskFolder.h"

#include <gtest/gtest.h>

namespace {
const wchar_t kProgram[] = L"C:\\windows\\notepad.exe";
}

WineTaskFolder::WineTaskFolder(std::vector<std::wstring> keptAbsent)
    : keptAbsent_(std::move(keptAbsent)) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComPtr<ITaskService> service;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ITaskService, service.putVoid()));
    ScopedVariant none;
    EXPECT_EQ(S_OK, service->Connect(none.get(), none.get(), none.get(), none.get()));
    ScopedBstr root(SysAllocString(L"\\"));
    EXPECT_EQ(S_OK, service->GetFolder(root.get(), folder_.put()));
    EXPECT_EQ(S_OK, service->NewTask(0, definition_.put()));
    for (const std::wstring& name : keptAbsent_)
        Delete(name);
}

WineTaskFolder::~WineTaskFolder() {
    for (const std::wstring& name : keptAbsent_)
        Delete(name);
    definition_.reset();
    folder_.reset();
    CoUninitialize();
}

void WineTaskFolder::CreateDailyTask(const wchar_t* name) {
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
    folder_->GetTask(path.get(), task.put());
    return static_cast<bool>(task);
}

void WineTaskFolder::Delete(const std::wstring& name) {
    ScopedBstr path(SysAllocString(name.c_str()));
    if (folder_)
        folder_->DeleteTask(path.get(), 0);
}
