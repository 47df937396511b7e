// The removal behind DisableLogonStartup and the query behind
// IsLogonStartupEnabled, against the fake scheduler.
#include "logonstart/LogonStart.h"

#include "tests/support/LogonTraceCapture.h"
#include "tests/support/FakeTaskScheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const wchar_t kTask[] = L"Orvane Ferrolux";
using Trigger = FakeTaskScheduler::Trigger;

TEST(Removal, IsDoneOnceConnectedWhateverTheDeletionGives) {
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

TEST(Query, FindsTheTaskByItsPathAndLooksAtItsFirstTrigger) {
    FakeTaskScheduler scheduler;
    LogonTraceCapture trace;
    EXPECT_EQ(1, IsLogonStartupEnabled(kTask));
    EXPECT_THAT(trace.messages(), IsEmpty());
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
    const struct {
        const char* what;
        std::function<void(FakeTaskScheduler&)> arrange;
    } cases[] = {
        {"missing task",
         [](FakeTaskScheduler& s) {
             s.Fail(L"ITaskFolder::GetTask", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
         }},
        {"no task object", [](FakeTaskScheduler& s) { s.Fail(L"ITaskFolder::GetTask", S_OK); }},
        {"disabled task",
         [](FakeTaskScheduler& s) {
             s.SetStoredTask(VARIANT_FALSE, {{TASK_TRIGGER_LOGON, VARIANT_TRUE}});
         }},
        {"task state unknown",
         [](FakeTaskScheduler& s) { s.Fail(L"IRegisteredTask::get_Enabled", E_FAIL); }},
        {"no definition",
         [](FakeTaskScheduler& s) { s.Fail(L"IRegisteredTask::get_Definition", E_ACCESSDENIED); }},
        {"no triggers collection",
         [](FakeTaskScheduler& s) { s.Fail(L"ITaskDefinition::get_Triggers", E_FAIL); }},
        {"no triggers", [](FakeTaskScheduler& s) { s.SetStoredTask(VARIANT_TRUE, {}); }},
        {"first trigger disabled",
         [](FakeTaskScheduler& s) {
             s.SetStoredTask(VARIANT_TRUE, {{TASK_TRIGGER_LOGON, VARIANT_FALSE}});
         }},
        {"logon trigger only second",
         [](FakeTaskScheduler& s) {
             s.SetStoredTask(VARIANT_TRUE, {{TASK_TRIGGER_DAILY, VARIANT_TRUE},
                                            {TASK_TRIGGER_LOGON, VARIANT_TRUE}});
         }},
        {"trigger state unknown",
         [](FakeTaskScheduler& s) { s.Fail(L"ITrigger::get_Enabled", E_FAIL); }},
        {"trigger type unknown",
         [](FakeTaskScheduler& s) { s.Fail(L"ITrigger::get_Type", E_FAIL); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTaskScheduler scheduler;
        c.arrange(scheduler);
        LogonTraceCapture trace;
        EXPECT_EQ(0, IsLogonStartupEnabled(kTask));
        EXPECT_THAT(trace.messages(), IsEmpty());
        EXPECT_THAT(scheduler.Calls(), Contains(L"ITaskFolder::GetTask(\\Orvane Ferrolux)"));
        EXPECT_EQ(L"CoUninitialize()", scheduler.Calls().back());
        EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
    }
}

} // namespace
