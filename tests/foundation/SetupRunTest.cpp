// Setup as a whole program on a machine without an earlier version.
#include "tests/support/ProgramRunner.h"
#include "tests/support/SetupStage.h"

#include <gtest/gtest.h>

namespace {

TEST(SetupRun, WithoutAnEarlierVersionOpensThePackageWithItsArguments) {
    // The space in the folder name makes the quotes matter, both round Setup's own path and round
    // the package path it passes on.
    SetupStage stage(L"My Kit");
    ProgramRun run = RunProgram(Quoted(stage.setup()) + L" /l*v log.txt");
    ASSERT_TRUE(run.result.started) << run.result.error;
    EXPECT_FALSE(run.result.timedOut);
    EXPECT_EQ(0u, run.result.exitCode);
    const std::wstring prefix = L"<FerroluxApp><MSIstarter> ";
    // The whole list is compared, so an extra, missing or reordered trace line fails the test. The
    // package is announced last, after the decision to install.
    EXPECT_EQ((std::vector<std::wstring>{
                  prefix + L"Start MSIStarter\n",
                  prefix + L"Install new version\n",
                  prefix + L"Try to launch " + stage.package() + L"\n",
              }),
              run.lines);
    EXPECT_EQ((std::vector<RecordedRun>{{L"/i \"" + stage.package() + L"\" /l*v log.txt", L""}}),
              stage.WaitForRecordedRuns(1, /*ignoreFolder=*/true));
}

} // namespace
