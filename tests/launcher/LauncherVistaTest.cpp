// Launcher on Vista and later (Wine reports 6.1): the logon task requests it
// makes, seen through the fake scheduler; the Run value stays untouched.
#include "launcher/LauncherEntry.h"

#include "tests/support/FakeTaskScheduler.h"
#include "tests/support/RegistryOverride.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The constructor seeds the Run value and the destructor compares it, so each test here also
// proves that the logon task path neither rewrites nor deletes it.
class LauncherOnVista : public ::testing::Test {
  protected:
    LauncherOnVista() { registry.SetString(kRun, L"FerroluxAppTray", L"left alone"); }
    // The destructor body runs before the members are destroyed, so the redirected registry is
    // still in place for this read.
    ~LauncherOnVista() override {
        EXPECT_EQ(L"left alone", registry.GetString(kRun, L"FerroluxAppTray"));
    }
    RegistryOverride registry;
    FakeTaskScheduler scheduler;
};

TEST_F(LauncherOnVista, RegistersTheCommandLineUnchangedThenRemovesTheOlderTask) {
    EXPECT_EQ(0, LauncherEntry(L"\"C:\\My Tray\\FerroluxApp.exe\"  ", SW_SHOWNORMAL));
    // CallsOf filters the log by method and ElementsAre fixes count and order: Orvane Ferrolux
    // goes first, FerroluxApp second. Where the deletions lie relative to the registration is not
    // checked.
    EXPECT_THAT(scheduler.CallsOf(L"ITaskFolder::DeleteTask"),
                ElementsAre(L"ITaskFolder::DeleteTask(Orvane Ferrolux, 0)",
                            L"ITaskFolder::DeleteTask(FerroluxApp, 0)"));
    EXPECT_THAT(scheduler.CallsOf(L"IRegistrationInfo::put_Author"),
                ElementsAre(L"IRegistrationInfo::put_Author(Orvanix Computer Inc.)"));
    EXPECT_THAT(scheduler.CallsOf(L"IRegistrationInfo::put_Description"), IsEmpty());
    // The quotes and both trailing blanks have to reach the action; a trimmed or requoted path
    // fails here.
    EXPECT_THAT(scheduler.CallsOf(L"IExecAction::put_Path"),
                ElementsAre(L"IExecAction::put_Path(\"C:\\My Tray\\FerroluxApp.exe\"  )"));
    EXPECT_THAT(scheduler.CallsOf(L"ITaskSettings::put_MultipleInstances"),
                ElementsAre(L"ITaskSettings::put_MultipleInstances(TASK_INSTANCES_PARALLEL)"));
    EXPECT_THAT(scheduler.CallsOf(L"ITaskFolder::RegisterTaskDefinition"), testing::SizeIs(1));
}

TEST_F(LauncherOnVista, WithAnEmptyCommandLineRemovesBothTasks) {
    EXPECT_EQ(0, LauncherEntry(L"", SW_SHOWNORMAL));
    EXPECT_THAT(scheduler.CallsOf(L"ITaskFolder::DeleteTask"),
                ElementsAre(L"ITaskFolder::DeleteTask(Orvane Ferrolux, 0)",
                            L"ITaskFolder::DeleteTask(FerroluxApp, 0)"));
    // No definition is even begun, so an empty command line only deletes.
    EXPECT_FALSE(scheduler.WasCalled(L"ITaskService::NewTask"));
}

// The scheduler's error does not reach the exit code, so a caller cannot tell this run from a
// successful one.
TEST_F(LauncherOnVista, EndsWithCodeZeroWhenTheSchedulerFails) {
    scheduler.Fail(L"ITaskService::Connect", E_ACCESSDENIED);
    EXPECT_EQ(0, LauncherEntry(L"C:\\FerroluxApp.exe", SW_SHOWNORMAL));
    // Both requests were still made, one after the other.
    EXPECT_THAT(scheduler.CallsOf(L"ITaskService::Connect"), testing::SizeIs(2));
}

} // namespace
