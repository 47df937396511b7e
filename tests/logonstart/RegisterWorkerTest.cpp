// The registration behind EnableLogonStartup, against the fake scheduler:
// the task it builds, and what each failing step does.
#include "logonstart/LogonStart.h"

#include "tests/support/LogonTraceCapture.h"
#include "tests/support/FakeTaskScheduler.h"
#include "tests/support/ImportSlot.h"
#include "tests/support/RefusedCopy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

KIT_IMPORT_SLOT(AllocateAndInitializeSid);

namespace {
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The expected calls below spell this name, the author and the description out as literals, so a
// change here needs the same change there.
const wchar_t kTask[] = L"Orvane Ferrolux";
const wchar_t kAuthor[] = L"Orvanix Computer Inc.";
const wchar_t kDescription[] = L"Starts the Ferrolux tray at logon";
// Blanks and quotes stay as they are: the path is never split or unquoted.
const wchar_t kQuotedProgram[] = L"\"C:\\Program Files\\Orvane\\FerroluxApp.exe\"";

class OneRegistration : public ::testing::Test {
  protected:
    FakeTaskScheduler scheduler;
    LogonTraceCapture trace;
};

TEST_F(OneRegistration, BuildsTheLogonTaskAndRegistersItForTheAdministrators) {
    EXPECT_EQ(0, EnableLogonStartup(kTask, kAuthor, kDescription, kQuotedProgram, 1));

    EXPECT_THAT(trace.messages(), IsEmpty());
    // ElementsAreArray compares order and number, so an added, missing or moved call fails here.
    // The order matters: TASK_CREATE refuses a name that is already registered, so DeleteTask has
    // to come first, and the definition and the folder are held until after
    // RegisterTaskDefinition. PT0S is a duration of zero, which the Task Scheduler takes as no
    // time limit. The group is passed as the user with TASK_LOGON_GROUP, so there is no password
    // and that argument is VT_EMPTY.
    EXPECT_THAT(scheduler.Calls(),
                ElementsAreArray(AfterConnectionOpened(
                    {// the old task goes first
                     L"ITaskFolder::DeleteTask(Orvane Ferrolux, 0)",
                     L"ITaskService::NewTask(0)",
                     L"ITaskService::Release()",
                     L"ITaskDefinition::get_RegistrationInfo()",
                     L"IRegistrationInfo::put_Author(Orvanix Computer Inc.)",
                     L"IRegistrationInfo::put_Description(Starts the Ferrolux tray at logon)",
                     L"IRegistrationInfo::Release()",
                     L"ITaskDefinition::get_Triggers()",
                     L"ITriggerCollection::Create(TASK_TRIGGER_LOGON)",
                     L"ITriggerCollection::Release()",
                     L"ITrigger::Release()",
                     L"ITaskDefinition::get_Principal()",
                     L"IPrincipal::put_Id(Principal1)",
                     L"IPrincipal::put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN)",
                     L"IPrincipal::put_RunLevel(TASK_RUNLEVEL_HIGHEST)",
                     L"IPrincipal::Release()",
                     L"ITaskDefinition::get_Settings()",
                     L"ITaskSettings::put_AllowHardTerminate(VARIANT_FALSE)",
                     L"ITaskSettings::put_DisallowStartIfOnBatteries(VARIANT_FALSE)",
                     L"ITaskSettings::put_StopIfGoingOnBatteries(VARIANT_FALSE)",
                     L"ITaskSettings::put_ExecutionTimeLimit(PT0S)",
                     L"ITaskSettings::put_MultipleInstances(TASK_INSTANCES_PARALLEL)",
                     L"ITaskSettings::get_IdleSettings()",
                     L"IIdleSettings::put_StopOnIdleEnd(VARIANT_FALSE)",
                     L"IIdleSettings::Release()",
                     L"ITaskSettings::Release()",
                     L"ITaskDefinition::get_Actions()",
                     L"IActionCollection::Create(TASK_ACTION_EXEC)",
                     L"IActionCollection::Release()",
                     L"IAction::QueryInterface(IID_IExecAction)",
                     L"IAction::Release()",
                     L"IExecAction::put_Path(\"C:\\Program Files\\Orvane\\FerroluxApp.exe\")",
                     L"IExecAction::put_Arguments()",
                     L"IExecAction::Release()",
                     L"ITaskFolder::RegisterTaskDefinition(Orvane Ferrolux, the new definition, "
                     L"TASK_CREATE, VT_BSTR:Administrators, VT_EMPTY, TASK_LOGON_GROUP, VT_BSTR:)",
                     L"IRegisteredTask::Release()",
                     L"ITaskDefinition::Release()",
                     L"ITaskFolder::Release()",
                     L"CoUninitialize()"})));
    EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
}

// Null and empty differ: a null text leaves its put call out, while an empty one is written as an
// empty string. With both null, get_RegistrationInfo is not called either, so the expected list is
// empty.
TEST(Registration, WritesOnlyTheRegistrationInformationItIsGiven) {
    const struct {
        const wchar_t* author;
        const wchar_t* description;
        std::vector<std::wstring> calls;
    } cases[] = {
        {kAuthor,
         nullptr,
         {L"ITaskDefinition::get_RegistrationInfo()",
          L"IRegistrationInfo::put_Author(Orvanix Computer Inc.)"}},
        {nullptr,
         kDescription,
         {L"ITaskDefinition::get_RegistrationInfo()",
          L"IRegistrationInfo::put_Description(Starts the Ferrolux tray at logon)"}},
        {L"",
         L"",
         {L"ITaskDefinition::get_RegistrationInfo()", L"IRegistrationInfo::put_Author()",
          L"IRegistrationInfo::put_Description()"}},
        {nullptr, nullptr, {}},
    };
    for (const auto& c : cases) {
        FakeTaskScheduler scheduler;
        EXPECT_EQ(0, EnableLogonStartup(kTask, c.author, c.description, kQuotedProgram, 1));
        // The calls are collected method by method, not in order of time. The comparison shows
        // which calls were made and with what text; their order is covered by the full sequence
        // above.
        std::vector<std::wstring> calls =
            scheduler.CallsOf(L"ITaskDefinition::get_RegistrationInfo");
        for (const wchar_t* put :
             {L"IRegistrationInfo::put_Author", L"IRegistrationInfo::put_Description"})
            for (const std::wstring& call : scheduler.CallsOf(put))
                calls.push_back(call);
        EXPECT_EQ(c.calls, calls);
        EXPECT_TRUE(scheduler.WasCalled(L"ITaskFolder::RegisterTaskDefinition"));
        EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
    }
}

TEST(Registration, AllowsParallelInstancesOnlyWhenAskedTo) {
    const struct {
        // A flag, not a count: 0 makes no call, while 1 and -7 lead to the same one.
        int allowParallel;
        std::vector<std::wstring> calls;
    } cases[] = {
        {0, {}},
        {1, {L"ITaskSettings::put_MultipleInstances(TASK_INSTANCES_PARALLEL)"}},
        {-7, {L"ITaskSettings::put_MultipleInstances(TASK_INSTANCES_PARALLEL)"}},
    };
    for (const auto& c : cases) {
        FakeTaskScheduler scheduler;
        EXPECT_EQ(0, EnableLogonStartup(kTask, kAuthor, nullptr, kQuotedProgram, c.allowParallel));
        EXPECT_EQ(c.calls, scheduler.CallsOf(L"ITaskSettings::put_MultipleInstances"))
            << "allowParallel " << c.allowParallel;
    }
}

TEST(Registration, HandlesEachFailingStepAsItsRoleRequires) {
    struct Case {
        const wchar_t* method;
        // The failing method returns this, and so does the request when the step ends it. Messages
        // print it in hex without 0x: ERROR_ALREADY_EXISTS is 183, or b7, and HRESULT_FROM_WIN32
        // makes it 800700b7.
        HRESULT answer;
        // Without "<LogonStart> EnableLogonStartup - "; null when there is none.
        const wchar_t* message;
        // Separate from the message: put_Id leaves one and goes on, DeleteTask goes on silently.
        // Rows that go on expect result 0 and a task that is still registered.
        bool endsRequest;
        // What the request releases after the failing call, in order, when it
        // ends there; otherwise it releases what a successful one does.
        std::vector<std::wstring> releases;
    };
    const std::wstring definition = L"ITaskDefinition";
    const std::wstring folder = L"ITaskFolder";
    // A new row that ends the request must list the objects alive at the failing call, latest
    // first. For put_Path these are the IExecAction, the definition and the folder, because the
    // collection and the IAction have been released by then. When NewTask fails there is no
    // definition yet, but the service is still released.
    const Case cases[] = {
        // A missing old task is no error.
        {L"ITaskFolder::DeleteTask", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr, false, {}},
        {L"ITaskService::NewTask",
         E_OUTOFMEMORY,
         L"Failed to CoCreate an instance of the TaskService class: 8007000e",
         true,
         {L"ITaskService", folder}},
        {L"ITaskDefinition::get_RegistrationInfo",
         E_FAIL,
         L"Cannot get identification pointer: 80004005",
         true,
         {definition, folder}},
        {L"IRegistrationInfo::put_Author",
         E_INVALIDARG,
         L"Cannot put identification info: 80070057",
         true,
         {L"IRegistrationInfo", definition, folder}},
        {L"IRegistrationInfo::put_Description",
         E_ACCESSDENIED,
         L"Cannot put task description: 80070005",
         true,
         {L"IRegistrationInfo", definition, folder}},
        {L"ITaskDefinition::get_Triggers",
         E_UNEXPECTED,
         L"Cannot get trigger collection: 8000ffff",
         true,
         {definition, folder}},
        {L"ITriggerCollection::Create",
         E_NOTIMPL,
         L"Cannot add logon trigger to the Task 80004001",
         true,
         {L"ITriggerCollection", definition, folder}},
        {L"ITaskDefinition::get_Principal",
         E_POINTER,
         L"Cannot get principal pointer: 80004003",
         true,
         {definition, folder}},
        // Id and logon type only leave a message.
        {L"IPrincipal::put_Id", E_INVALIDARG, L"Cannot put the principal ID: 80070057", false, {}},
        {L"IPrincipal::put_LogonType",
         E_NOTIMPL,
         L"Cannot put principal logon type: 80004001",
         false,
         {}},
        {L"IPrincipal::put_RunLevel",
         E_NOTIMPL,
         L"Cannot put principal run level: 80004001",
         true,
         {L"IPrincipal", definition, folder}},
        {L"ITaskDefinition::get_Settings",
         E_FAIL,
         L"Cannot get settings pointer: 80004005",
         true,
         {definition, folder}},
        // The single settings are best effort and silent.
        {L"ITaskSettings::put_AllowHardTerminate", E_FAIL, nullptr, false, {}},
        {L"ITaskSettings::put_DisallowStartIfOnBatteries", E_FAIL, nullptr, false, {}},
        {L"ITaskSettings::put_StopIfGoingOnBatteries", E_FAIL, nullptr, false, {}},
        {L"ITaskSettings::put_ExecutionTimeLimit", E_INVALIDARG, nullptr, false, {}},
        {L"ITaskSettings::put_MultipleInstances", E_INVALIDARG, nullptr, false, {}},
        {L"ITaskSettings::get_IdleSettings",
         E_NOTIMPL,
         L"Cannot put setting info: 80004001",
         true,
         {L"ITaskSettings", definition, folder}},
        {L"IIdleSettings::put_StopOnIdleEnd", E_NOTIMPL, nullptr, false, {}},
        {L"ITaskDefinition::get_Actions",
         E_FAIL,
         L"Cannot get Task collection pointer: 80004005",
         true,
         {definition, folder}},
        {L"IActionCollection::Create",
         E_OUTOFMEMORY,
         L"Cannot create ActionCollection: 8007000e",
         true,
         {L"IActionCollection", definition, folder}},
        {L"IAction::QueryInterface",
         E_NOINTERFACE,
         L"Cannot get IID_IExecAction Interface: 80004002",
         true,
         {L"IAction", definition, folder}},
        {L"IExecAction::put_Path",
         E_INVALIDARG,
         L"Cannot set path of executable: 80070057",
         true,
         {L"IExecAction", definition, folder}},
        {L"IExecAction::put_Arguments",
         E_INVALIDARG,
         L"Cannot set arguments of executable: 80070057",
         true,
         {L"IExecAction", definition, folder}},
        // also what an old task that could not be deleted leads to
        {L"ITaskFolder::RegisterTaskDefinition",
         HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
         L"Error saving the Task : 800700b7",
         true,
         {definition, folder}},
    };
    // A tolerated failure must not change the clean-up. One successful run supplies the
    // comparison: for each method, the releases that followed its call. For RegisterTaskDefinition
    // these are IRegisteredTask, ITaskDefinition and ITaskFolder, as in the full sequence.
    std::map<std::wstring, std::vector<std::wstring>> releasesWhenSucceeding;
    {
        FakeTaskScheduler scheduler;
        EXPECT_EQ(0, EnableLogonStartup(kTask, kAuthor, kDescription, kQuotedProgram, 1));
        for (const Case& c : cases)
            releasesWhenSucceeding[c.method] = scheduler.ReleasesAfter(c.method);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method);
        FakeTaskScheduler scheduler;
        scheduler.Fail(c.method, c.answer);
        LogonTraceCapture trace;

        const int result = EnableLogonStartup(kTask, kAuthor, kDescription, kQuotedProgram, 1);

        if (c.message) {
            // ElementsAre with one element also rejects a second message, so an error must be
            // reported once.
            EXPECT_THAT(trace.messages(), ElementsAre(L"<LogonStart> EnableLogonStartup - " +
                                                      std::wstring(c.message)));
        } else {
            EXPECT_THAT(trace.messages(), IsEmpty());
        }
        if (c.endsRequest) {
            // The HRESULT comes back unchanged as an int, so a failed request gives a negative
            // number and not a plain -1.
            EXPECT_EQ(c.answer, result);
            // Releases and the closing CoUninitialize still follow the failed call and do not
            // count as work; a further get or put would.
            EXPECT_THAT(scheduler.WorkAfter(c.method), IsEmpty());
            EXPECT_EQ(c.releases, scheduler.ReleasesAfter(c.method));
        } else {
            EXPECT_EQ(0, result);
            EXPECT_TRUE(scheduler.WasCalled(L"ITaskFolder::RegisterTaskDefinition"));
            EXPECT_EQ(releasesWhenSucceeding[c.method], scheduler.ReleasesAfter(c.method));
        }
        // COM objects have to be released before COM is closed on the thread, so CoUninitialize
        // must come last whether the step failed the request or not.
        EXPECT_EQ(L"CoUninitialize()", scheduler.Calls().back());
        EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
    }
}

// Takes the place of the import, so its signature and calling convention must match. It fails as
// the real one does, with FALSE as the result and the reason in the last error.
BOOL WINAPI FailingAllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD,
                                            DWORD, DWORD, DWORD, DWORD, DWORD, PSID* sid) {
    *sid = nullptr;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}

// The scheduler decides about a group it is given no name for.
TEST_F(OneRegistration, LeavesTheGroupNameEmptyWhenItCannotBeWorkedOut) {
    ImportSwap sidSwap(KIT_SLOT(AllocateAndInitializeSid), FailingAllocateAndInitializeSid);
    EXPECT_EQ(0, EnableLogonStartup(kTask, kAuthor, nullptr, kQuotedProgram, 1));
    // The user argument stays a VT_BSTR but has no text, where the full sequence has
    // Administrators. The other arguments are unchanged and the request still succeeds.
    EXPECT_THAT(scheduler.CallsOf(L"ITaskFolder::RegisterTaskDefinition"),
                ElementsAre(L"ITaskFolder::RegisterTaskDefinition(Orvane Ferrolux, the new "
                            L"definition, TASK_CREATE, VT_BSTR:, VT_EMPTY, TASK_LOGON_GROUP, "
                            L"VT_BSTR:)"));
}

TEST_F(OneRegistration, FailsTheStepWhoseTextCannotBeCopied) {
    RefusedCopy noCopyOfTheProgram(kQuotedProgram); // no memory for a copy of the program's path
    EXPECT_EQ(E_OUTOFMEMORY, EnableLogonStartup(kTask, kAuthor, nullptr, kQuotedProgram, 1));
    EXPECT_THAT(trace.messages(),
                ElementsAre(L"<LogonStart> EnableLogonStartup - Cannot set path of executable: "
                            L"8007000e"));
    EXPECT_FALSE(scheduler.WasCalled(L"IExecAction::put_Path"));
    EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
}

} // namespace
