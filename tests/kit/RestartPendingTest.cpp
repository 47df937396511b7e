// Setup on a machine where the charging filter driver was uninstalled without
// a restart: the driver (its stand-in) still runs and answers on its device
// interface. Whether the USB class still lists the filter decides between the
// restart warning and the upgrade.
#include "tests/kit/KitRun.h"
#include "tests/support/DialogCloser.h"
#include "tests/support/PrefixChanges.h"
#include "tests/support/RestartPendingMachine.h"
#include "tests/support/SetupStage.h"

#include <gtest/gtest.h>

namespace {

struct FilterCase {
    const char* name;
    std::vector<std::wstring> lowerFilters;
    bool restartPending;
};

void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

const FilterCase kCases[] = {
    // The uninstallation took the filter out of the list; the driver runs on.
    {"FilterTakenOut", {}, true},
    // Installed normally: no device is asked, the earlier version is replaced.
    {"FilterListedFirst", {L"Ampvio"}, false},
};

class RestartPendingTest : public testing::TestWithParam<FilterCase> {};

TEST_P(RestartPendingTest, SetupWarnsAndStopsOnlyWhileTheUnlistedDriverAnswers) {
    const FilterCase& c = GetParam();
    LayOutRestartPendingMachine(c.lowerFilters);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(StartChargingDriver()) << "the driver stand-in did not start";
    SetupStage stage(L"Ferrolux Kit");
    MsiexecStandIn engine;
    InstalledProduct installed(L"2.0.4");
    DialogCloser boxes(DialogCloser::Scope::AnyProcess);
    DebugOutputRecorder debugOutput;

    ProgramRun run = RunProgram(debugOutput, Quoted(stage.setup()) + L" /qn", kSetupTimeoutMs);
    ExpectCleanEnd(run);

    const std::vector<std::wstring> messages = SetupMessages(run);
    if (c.restartPending) {
        // Nothing was looked up (the installed version would be removed) and
        // nothing was opened or run.
        EXPECT_EQ(std::vector<std::wstring>{L"Start MSIStarter\n"}, messages);
        const std::vector<ClosedDialog> closed = boxes.closed();
        ASSERT_EQ(1u, closed.size());
        EXPECT_EQ(L"Please restart your computer first", closed[0].caption);
        EXPECT_EQ(L"You have just uninstalled the Ferrolux without restarting your computer.\n"
                  L"Please restart your computer and install it again!",
                  closed[0].text);
        EXPECT_TRUE(stage.WaitForRecordedRuns(1, /*ignoreFolder=*/true, 3000).empty());
        return;
    }
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(L"Need to remove previous version\n", messages[1]);
    EXPECT_EQ((std::vector<std::wstring>{L"Remove MSI-based package", L"Install new version\n",
                                         L"Try to launch " + stage.package() + L"\n"}),
              std::vector<std::wstring>(messages.end() - 3, messages.end()));
    EXPECT_TRUE(boxes.closed().empty());
    // Both engine runs, then the package.
    const std::vector<RecordedRun> runs = stage.WaitForUpgradeRuns();
    ASSERT_EQ(3u, runs.size());
    EXPECT_EQ((RecordedRun{L"/i \"" + stage.package() + L"\" /qn", L""}), runs[2]);
}

INSTANTIATE_TEST_SUITE_P(Machines, RestartPendingTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FilterCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
