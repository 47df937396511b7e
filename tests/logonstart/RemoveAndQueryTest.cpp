// The removal behind DisableLogonStartup and the query behind
// IsLogonStartupEnabled, against the fake scheduler.
#include "logonstart/LogonStart.h"

#include "tests/support/LogonTraceCapture.h"
#include "tests/support/FakeTaskScheduler.h"
#include "tests/support/RefusedCopy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Checks the removal and the query. DisableLogonStartup connects and deletes, and its result does
// not depend on the deletion; IsLogonStartupEnabled goes from the task through its definition to
// the first trigger and answers 1 if each step says yes, otherwise 0. The tests prepare the fake
// scheduler first, make one request, then read the call log and the trace.
const wchar_t kTask[] = L"Orvane Ferrolux";
using Trigger = FakeTaskScheduler::Trigger;

TEST(Removal, IsDoneOnceConnectedWhateverTheDeletionGives) {
    // Fail sets a method's answer, so with S_OK it also serves for the successful deletion. The
    // result is 0 for all three, so a caller cannot tell from it whether the task is gone.
    for (HRESULT deletion : {S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), E_ACCESSDENIED}) {
        SCOPED_TRACE(testing::Message() << "DeleteTask answering " << std::hex << deletion);
        FakeTaskScheduler scheduler;
        scheduler.Fail(L"ITaskFolder::DeleteTask", deletion);
        LogonTraceCapture trace;
        EXPECT_EQ(0, DisableLogonStartup(kTask));
        EXPECT_THAT(scheduler.CallsOf(L"ITaskFolder::DeleteTask"),
                    ElementsAre(L"ITaskFolder::DeleteTask(Orvane Ferrolux, 0)"));
        EXPECT_THAT(trace.messages(), IsEmpty());
        EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
    }
}

// Connected, but the deletion was never tried: the caller, who may keep what
// leads to the task for a later run, is told.
TEST(Removal, ANameThatCannotBeHandedToTheSchedulerIsReportedAndNothingIsDeleted) {
    FakeTaskScheduler scheduler;
    LogonTraceCapture trace;
    RefusedCopy noCopyOfTheName(kTask);
    EXPECT_EQ(E_OUTOFMEMORY, DisableLogonStartup(kTask));
    EXPECT_FALSE(scheduler.WasCalled(L"ITaskFolder::DeleteTask"));
    EXPECT_THAT(trace.messages(), IsEmpty());
    EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
}

TEST(Query, FindsTheTaskByItsPathAndLooksAtItsFirstTrigger) {
    FakeTaskScheduler scheduler;
    LogonTraceCapture trace;
    EXPECT_EQ(1, IsLogonStartupEnabled(kTask));
    EXPECT_THAT(trace.messages(), IsEmpty());
    // The query names the task by path, with a backslash for the root folder, while the deletion
    // passes the bare name. Trigger collections count from 1, so get_Item(1) is the first trigger.
    // The service is released before the lookup, the other objects in reverse order once the type
    // is known.
    EXPECT_THAT(
        scheduler.Calls(),
        ElementsAreArray(AfterConnectionOpened(
            {L"ITaskService::Release()", L"ITaskFolder::GetTask(\\Orvane Ferrolux)",
             L"IRegisteredTask::get_Enabled()", L"IRegisteredTask::get_Definition()",
             L"ITaskDefinition::get_Triggers()", L"ITriggerCollection::get_Item(1)",
             L"ITrigger::get_Enabled()", L"ITrigger::get_Type()", L"ITrigger::Release()",
             L"ITriggerCollection::Release()", L"ITaskDefinition::Release()",
             L"IRegisteredTask::Release()", L"ITaskFolder::Release()", L"CoUninitialize()"})));
    EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
}

TEST(Query, AnswersNoForEveryTaskThatWouldNotStartAtLogonAndEveryFailure) {
    // The objects obtained go in the reverse order of their coming, as far
    // as they were obtained.
    const std::vector<std::wstring> toTask = {L"IRegisteredTask", L"ITaskFolder"};
    const std::vector<std::wstring> toDefinition = {L"ITaskDefinition", L"IRegisteredTask",
                                                    L"ITaskFolder"};
    const std::vector<std::wstring> toCollection = {L"ITriggerCollection", L"ITaskDefinition",
                                                    L"IRegisteredTask", L"ITaskFolder"};
    const std::vector<std::wstring> all = {L"ITrigger", L"ITriggerCollection", L"ITaskDefinition",
                                           L"IRegisteredTask", L"ITaskFolder"};
    // Each row spoils one point and leaves the rest fit for a yes. In the row without a task
    // object, GetTask answers S_OK but hands out nothing, so the success code alone must not be
    // taken for a task.
    const struct {
        const char* what;
        std::function<void(FakeTaskScheduler&)> arrange;
        // released after the lookup, in order
        std::vector<std::wstring> releases;
    } cases[] = {
        {"missing task",
         [](FakeTaskScheduler& s) {
             s.Fail(L"ITaskFolder::GetTask", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
         },
         {L"ITaskFolder"}},
        {"no task object",
         [](FakeTaskScheduler& s) { s.Fail(L"ITaskFolder::GetTask", S_OK); },
         {L"ITaskFolder"}},
        {"disabled task",
         [](FakeTaskScheduler& s) {
             // The trigger is an enabled logon trigger, so the task's own state decides.
             s.SetStoredTask(VARIANT_FALSE, {{TASK_TRIGGER_LOGON, VARIANT_TRUE}});
         },
         toTask},
        {"task state unknown",
         [](FakeTaskScheduler& s) { s.Fail(L"IRegisteredTask::get_Enabled", E_FAIL); }, toTask},
        {"no definition",
         [](FakeTaskScheduler& s) { s.Fail(L"IRegisteredTask::get_Definition", E_ACCESSDENIED); },
         toTask},
        {"no triggers collection",
         [](FakeTaskScheduler& s) { s.Fail(L"ITaskDefinition::get_Triggers", E_FAIL); },
         toDefinition},
        {"no triggers", [](FakeTaskScheduler& s) { s.SetStoredTask(VARIANT_TRUE, {}); },
         toCollection},
        {"first trigger disabled",
         [](FakeTaskScheduler& s) {
             s.SetStoredTask(VARIANT_TRUE, {{TASK_TRIGGER_LOGON, VARIANT_FALSE}});
         },
         all},
        {"logon trigger only second",
         [](FakeTaskScheduler& s) {
             // The first trigger is enabled but daily, so its type decides; the second is not
             // looked at.
             s.SetStoredTask(VARIANT_TRUE, {{TASK_TRIGGER_DAILY, VARIANT_TRUE},
                                            {TASK_TRIGGER_LOGON, VARIANT_TRUE}});
         },
         all},
        {"trigger state unknown",
         [](FakeTaskScheduler& s) { s.Fail(L"ITrigger::get_Enabled", E_FAIL); }, all},
        {"trigger type unknown",
         [](FakeTaskScheduler& s) { s.Fail(L"ITrigger::get_Type", E_FAIL); }, all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTaskScheduler scheduler;
        c.arrange(scheduler);
        LogonTraceCapture trace;
        EXPECT_EQ(0, IsLogonStartupEnabled(kTask));
        // Errors are silent too: a disabled task and a failed lookup look the same to the caller.
        EXPECT_THAT(trace.messages(), IsEmpty());
        EXPECT_THAT(scheduler.Calls(), Contains(L"ITaskFolder::GetTask(\\Orvane Ferrolux)"));
        // Shows how far the query came. When get_Triggers fails, the definition, the task and the
        // folder are released, and no collection is in the list.
        EXPECT_EQ(c.releases, scheduler.ReleasesAfter(L"ITaskFolder::GetTask"));
        EXPECT_EQ(L"CoUninitialize()", scheduler.Calls().back());
        EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
    }
}

} // namespace
