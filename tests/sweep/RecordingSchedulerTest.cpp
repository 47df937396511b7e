// The bench's recording Task Scheduler, registered for the scheduler's class
// as the sweep's machines have it: the logon-startup module registers,
// finds, replaces and deletes real definitions there, each read back as it
// was kept, and the scheduler fails where Windows fails.
#include "logonstart/LogonStart.h"

#include "common/Scoped.h"
#include "tests/support/LogonTraceCapture.h"
#include "tests/support/PrefixChanges.h"
#include "tests/support/TaskDefinitionFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <taskschd.h>

namespace {
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const wchar_t kTask[] = L"Ferrolux recorder test";
const wchar_t kProgram[] = L"C:\\Ferrolux Kit\\FerroluxApp.exe";

class RecordingScheduler : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_ITaskService, service_.putVoid()));
        ScopedVariant none;
        ScopedBstr root(SysAllocString(L"\\"));
        // Nothing is handed out before the connection.
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED),
                  service_->GetFolder(root.get(), folder_.put()));
        ASSERT_EQ(S_OK, service_->Connect(none.get(), none.get(), none.get(), none.get()));
        ASSERT_EQ(S_OK, service_->GetFolder(root.get(), folder_.put()));
    }
    void TearDown() override {
        folder_.reset();
        service_.reset();
        CoUninitialize();
    }

    // The definition the scheduler keeps for the task, as XML; empty when it has none.
    std::wstring KeptXml(const wchar_t* name) {
        ScopedBstr path(SysAllocString((std::wstring(L"\\") + name).c_str()));
        ComPtr<IRegisteredTask> task;
        ScopedBstr xml;
        if (FAILED(folder_->GetTask(path.get(), task.put())) || FAILED(task->get_Xml(xml.put())))
            return {};
        return xml.get();
    }

    // A new definition with one action, saved under kTask.
    HRESULT Register(LONG flags, TASK_LOGON_TYPE logonType, const wchar_t* user, bool withAction) {
        ComPtr<ITaskDefinition> definition;
        HRESULT hr = service_->NewTask(0, definition.put());
        if (FAILED(hr))
            return hr;
        if (withAction) {
            ComPtr<IActionCollection> actions;
            ComPtr<IAction> action;
            definition->get_Actions(actions.put());
            actions->Create(TASK_ACTION_EXEC, action.put());
            ComPtr<IExecAction> exec;
            action->QueryInterface(IID_IExecAction, exec.putVoid());
            ScopedBstr path(SysAllocString(kProgram));
            exec->put_Path(path.get());
        }
        ScopedBstr name(SysAllocString(kTask));
        ScopedVariant userName;
        if (user) {
            V_VT(&userName.get()) = VT_BSTR;
            V_BSTR(&userName.get()) = SysAllocString(user);
        }
        ScopedVariant none;
        ComPtr<IRegisteredTask> task;
        return folder_->RegisterTaskDefinition(name.get(), definition.get(), flags, userName.get(),
                                               none.get(), logonType, none.get(), task.put());
    }

    RecordingTaskSchedulerInstalled installed_{{kTask}};
    ComPtr<ITaskService> service_;
    ComPtr<ITaskFolder> folder_;
};

TEST_F(RecordingScheduler, KeepsWhatTheModuleRegistersReplacesAndDeletes) {
    LogonTraceCapture trace;
    ASSERT_EQ(0, EnableLogonStartup(kTask, L"Orvanix Computer Inc.", nullptr, kProgram, 1));
    const std::wstring first = KeptXml(kTask);
    for (const wchar_t* kept :
         {L"<Author>Orvanix Computer Inc.</Author>",
          L"<LogonTrigger>\n      <Enabled>true</Enabled>", L"<Principal id=\"Principal1\">",
          L"<GroupId>Administrators</GroupId>", L"<LogonType>Group</LogonType>",
          L"<RunLevel>HighestAvailable</RunLevel>",
          L"<MultipleInstancesPolicy>Parallel</MultipleInstancesPolicy>",
          L"<AllowHardTerminate>false</AllowHardTerminate>",
          L"<StopOnIdleEnd>false</StopOnIdleEnd>", L"<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
          L"<Command>C:\\Ferrolux Kit\\FerroluxApp.exe</Command>"})
        EXPECT_THAT(first, HasSubstr(kept));
    EXPECT_THAT(first, Not(HasSubstr(L"<Arguments>")));
    EXPECT_EQ(1, IsLogonStartupEnabled(kTask));

    // A registration replaces the task it finds.
    ASSERT_EQ(0, EnableLogonStartup(kTask, nullptr, nullptr, L"C:\\other\\Tray.exe", 0));
    EXPECT_THAT(KeptXml(kTask), HasSubstr(L"<Command>C:\\other\\Tray.exe</Command>"));
    EXPECT_THAT(KeptXml(kTask), Not(HasSubstr(L"FerroluxApp.exe")));

    EXPECT_EQ(0, DisableLogonStartup(kTask));
    EXPECT_EQ(L"", KeptXml(kTask));
    EXPECT_EQ(0, IsLogonStartupEnabled(kTask));
    EXPECT_THAT(trace.messages(), IsEmpty());
}

TEST_F(RecordingScheduler, FailsWhereWindowsFails) {
    ScopedBstr name(SysAllocString(kTask));
    ComPtr<IRegisteredTask> task;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), folder_->GetTask(name.get(), task.put()));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), folder_->DeleteTask(name.get(), 0));
    // A definition without an action, and a group's task without its group.
    EXPECT_EQ(static_cast<HRESULT>(0x80041319),
              Register(TASK_CREATE, TASK_LOGON_INTERACTIVE_TOKEN, nullptr, false));
    EXPECT_EQ(E_INVALIDARG, Register(TASK_CREATE, TASK_LOGON_GROUP, nullptr, true));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
              Register(TASK_UPDATE, TASK_LOGON_INTERACTIVE_TOKEN, nullptr, true));
    EXPECT_EQ(L"", KeptXml(kTask));
    ASSERT_EQ(S_OK, Register(TASK_CREATE, TASK_LOGON_INTERACTIVE_TOKEN, nullptr, true));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
              Register(TASK_CREATE, TASK_LOGON_INTERACTIVE_TOKEN, nullptr, true));
    EXPECT_EQ(S_OK, Register(TASK_CREATE_OR_UPDATE, TASK_LOGON_GROUP, L"Users", true));
    EXPECT_THAT(KeptXml(kTask), HasSubstr(L"<GroupId>Users</GroupId>"));

    ComPtr<ITaskDefinition> definition;
    ASSERT_EQ(S_OK, service_->NewTask(0, definition.put()));
    ComPtr<ITriggerCollection> triggers;
    ASSERT_EQ(S_OK, definition->get_Triggers(triggers.put()));
    ComPtr<ITrigger> trigger;
    EXPECT_EQ(E_INVALIDARG, triggers->Create(static_cast<TASK_TRIGGER_TYPE2>(42), trigger.put()));
    EXPECT_EQ(E_INVALIDARG, triggers->get_Item(1, trigger.put()));
    ComPtr<IPrincipal> principal;
    ASSERT_EQ(S_OK, definition->get_Principal(principal.put()));
    EXPECT_EQ(E_INVALIDARG, principal->put_RunLevel(static_cast<TASK_RUNLEVEL_TYPE>(7)));
    ScopedBstr nested(SysAllocString(L"\\Orvane\\Ferrolux"));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), folder_->GetTask(nested.get(), task.put()));
}

} // namespace
