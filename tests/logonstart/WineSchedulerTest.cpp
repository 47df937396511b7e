// The module against Wine's real Task Scheduler, on the paths Wine supports:
// connecting, finding and deleting tasks. Wine cannot create logon triggers,
// so a registration ends there.
#include "logonstart/LogonStart.h"

#include "common/Scoped.h"
#include "tests/logonstart/LogonTraceCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <taskschd.h>

namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const wchar_t kTask[] = L"Ferrolux module test";
const wchar_t kProgram[] = L"C:\\windows\\notepad.exe";

// Wine's scheduler as the test itself reaches it, to lay out and inspect
// tasks. The test's task is gone before and after each test, so that a failed
// run leaves nothing behind for the next one.
class WineTaskFolder {
  public:
    WineTaskFolder() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ComPtr<ITaskService> service;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_ITaskService, service.putVoid()));
        ScopedVariant none;
        EXPECT_EQ(S_OK, service->Connect(none.get(), none.get(), none.get(), none.get()));
        ScopedBstr root(SysAllocString(L"\\"));
        EXPECT_EQ(S_OK, service->GetFolder(root.get(), folder_.put()));
        EXPECT_EQ(S_OK, service->NewTask(0, definition_.put()));
        Delete(kTask);
    }
    ~WineTaskFolder() {
        Delete(kTask);
        definition_.reset();
        folder_.reset();
        CoUninitialize();
    }

    // Saves a task that starts a program every day.
    void CreateDailyTask(const wchar_t* name) {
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

    bool HasTask(const wchar_t* name) {
        ScopedBstr path(SysAllocString((std::wstring(L"\\") + name).c_str()));
        ComPtr<IRegisteredTask> task;
        folder_->GetTask(path.get(), task.put());
        return static_cast<bool>(task);
    }

  private:
    void Delete(const wchar_t* name) {
        ScopedBstr path(SysAllocString(name));
        if (folder_)
            folder_->DeleteTask(path.get(), 0);
    }

    ComPtr<ITaskFolder> folder_;
    ComPtr<ITaskDefinition> definition_;
};

TEST(WineScheduler, RemovesAMissingTaskWithoutComplaint) {
    WineTaskFolder folder;
    ASSERT_FALSE(folder.HasTask(kTask));
    LogonTraceCapture trace;
    EXPECT_EQ(0, DisableLogonStartup(kTask));
    EXPECT_THAT(trace.messages(), IsEmpty());
}

TEST(WineScheduler, RemovesAnExistingTask) {
    WineTaskFolder folder;
    folder.CreateDailyTask(kTask);
    LogonTraceCapture trace;
    EXPECT_EQ(0, DisableLogonStartup(kTask));
    EXPECT_FALSE(folder.HasTask(kTask));
    EXPECT_THAT(trace.messages(), IsEmpty());
}

TEST(WineScheduler, RegistrationRemovesTheOldTaskAndStopsAtTheLogonTrigger) {
    WineTaskFolder folder;
    folder.CreateDailyTask(kTask);
    LogonTraceCapture trace;
    EXPECT_EQ(E_NOTIMPL, EnableLogonStartup(kTask, L"Orvanix Computer Inc.", nullptr, kProgram, 1));
    EXPECT_THAT(trace.messages(),
                ElementsAre(L"<LogonStart> EnableLogonStartup - Cannot add logon trigger to the "
                            L"Task 80004001"));
    EXPECT_FALSE(folder.HasTask(kTask));
}

TEST(WineScheduler, QueryAnswersNoForAMissingTask) {
    WineTaskFolder folder;
    ASSERT_FALSE(folder.HasTask(kTask));
    LogonTraceCapture trace;
    EXPECT_EQ(0, IsLogonStartupEnabled(kTask));
    EXPECT_THAT(trace.messages(), IsEmpty());
}

} // namespace
