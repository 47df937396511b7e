// A package engine that never ends: Setup gives each run of it about a minute,
// ends it, goes on and still opens the new package.
#include "tests/kit/KitRun.h"
#include "tests/support/NamedProcess.h"
#include "tests/support/PackageEngine.h"
#include "tests/support/PrefixChanges.h"
#include "tests/support/SetupStage.h"

#include <gtest/gtest.h>

namespace {

TEST(FullMinute, AnEngineRunThatNeverEndsIsEndedAndThePackageStillOpens) {
    SetupStage stage(L"Ferrolux Kit", FixturePackage(L"2.1.0"), kEngineOpenCommand);
    // msiexec.exe is the Recorder; the repair run never ends, the others do.
    MsiexecStandIn engine;
    stage.recorder().HoldRunsWith(L" /fv ");
    InstalledProduct installed(L"2.0.4");

    const ULONGLONG start = GetTickCount64();
    ProgramRun run = RunProgram(Quoted(stage.setup()) + L" /qn", -1, kSetupTimeoutMs);
    const ULONGLONG elapsedMs = GetTickCount64() - start;
    ExpectCleanEnd(run);

    EXPECT_EQ((std::vector<std::wstring>{
                  L"Start MSIStarter\n",
                  L"Need to remove previous version\n",
                  L"Original input list: FerroluxApp.exe\n",
                  L"Input list of process to be killed: ferroluxapp.exe\n",
                  L"Remove MSI-based package",
                  L"Install new version\n",
                  L"Try to launch " + stage.package() + L"\n",
              }),
              SetupMessages(run));
    // Both engine runs in the system folder, then the package through the
    // real opener, whose folder is the shell's choice.
    const std::wstring systemFolder = engine.systemFolder();
    EXPECT_EQ((std::vector<RecordedRun>{
                  {L"/fv \"" + stage.package() + L"\" /qn /norestart", systemFolder},
                  {L"/uninstall {A859E3E5-C62F-4BFA-AF1D-2B95E03166AF} /qn /norestart "
                   L"REINSTALL_CHARGER=1",
                   systemFolder},
                  {L"/i \"" + stage.package() + L"\" /qn", L""},
              }),
              stage.WaitForUpgradeRuns());
    // The held run had its whole minute and was then ended.
    EXPECT_GE(elapsedMs, 60000u);
    EXPECT_TRUE(WaitUntilNoProcessNamed(L"msiexec.exe", 10000));
}

} // namespace
