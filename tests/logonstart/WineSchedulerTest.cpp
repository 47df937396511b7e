// The module against Wine's real Task Scheduler, on the paths Wine supports:
// connecting, finding and deleting tasks. Wine cannot create logon triggers,
// so a registration ends there.
#include "logonstart/LogonStart.h"

#include "tests/support/LogonTraceCapture.h"
#include "tests/support/WineTaskFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const wchar_t kTask[] = L"Ferrolux module test";
const wchar_t kProgram[] = L"C:\\windows\\notepad.exe";

TEST(WineScheduler, RemovesAMissingTaskWithoutComplaint) {
    WineTaskFolder folder({kTask});
    ASSERT_FALSE(folder.HasTask(kTask));
    LogonTraceCapture trace;
    EXPECT_EQ(0, DisableLogonStartup(kTask));
    EXPECT_THAT(trace.messages(), IsEmpty());
}

TEST(WineScheduler, RemovesAnExistingTask) {
    WineTaskFolder folder({kTask});
    folder.CreateDailyTask(kTask);
    LogonTraceCapture trace;
    EXPECT_EQ(0, DisableLogonStartup(kTask));
    EXPECT_FALSE(folder.HasTask(kTask));
    EXPECT_THAT(trace.messages(), IsEmpty());
}

TEST(WineScheduler, RegistrationRemovesTheOldTaskAndStopsAtTheLogonTrigger) {
    WineTaskFolder folder({kTask});
    folder.CreateDailyTask(kTask);
    LogonTraceCapture trace;
    EXPECT_EQ(E_NOTIMPL, EnableLogonStartup(kTask, L"Orvanix Computer Inc.", nullptr, kProgram, 1));
    EXPECT_THAT(trace.messages(),
                ElementsAre(L"<LogonStart> EnableLogonStartup - Cannot add logon trigger to the "
                            L"Task 80004001"));
    EXPECT_FALSE(folder.HasTask(kTask));
}

TEST(WineScheduler, QueryAnswersNoForAMissingTask) {
    WineTaskFolder folder({kTask});
    ASSERT_FALSE(folder.HasTask(kTask));
    LogonTraceCapture trace;
    EXPECT_EQ(0, IsLogonStartupEnabled(kTask));
    EXPECT_THAT(trace.messages(), IsEmpty());
}

} // namespace
