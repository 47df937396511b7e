// Ferrolux 2.0.4 installed by Wine's package engine from its real package, its
// tray program running from the installation folder; one run of Setup.exe /qn
// from a kit that holds the real 2.1.0 package replaces it.
#include "tests/kit/KitRun.h"
#include "tests/support/NamedProcess.h"
#include "tests/support/PackageEngine.h"
#include "tests/support/SetupStage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(MsiUpgrade, RemovesTheEngineInstalledVersionAndInstallsTheNewPackage) {
    ASSERT_EQ(0, RunPackageEngine(L"/i " + Quoted(FixturePackage(L"2.0.4")) + L" /qn"));
    ASSERT_EQ(L"2.0.4", UninstallEntryVersion(kEarlierProductCode));
    const std::wstring folder = ProductFolder();
    ASSERT_TRUE(FileExists(folder + L"\\Release 2.0.4.txt"));

    SetupStage stage(L"Ferrolux Kit", FixturePackage(L"2.1.0"), kEngineOpenCommand);
    StandInTray tray(InstalledImage{folder + L"\\FerroluxApp.exe"});
    // A window of another program, which Setup leaves running, shows the
    // close request reached the top-level windows.
    StandInTray witness(L"CloseWitness.exe");
    TempFolder logs;
    const std::wstring log = logs / L"install.log";

    ProgramRun run =
        RunProgram(Quoted(stage.setup()) + L" /qn /l*v " + Quoted(log), -1, kSetupTimeoutMs);
    ExpectCleanEnd(run);

    const std::wstring trayLine = ProcessLine(L"FerroluxApp.exe", tray.pid());
    EXPECT_EQ((std::vector<std::wstring>{
                  L"Start MSIStarter\n",
                  L"Need to remove previous version\n",
                  L"Original input list: FerroluxApp.exe\n",
                  L"Input list of process to be killed: ferroluxapp.exe\n",
                  trayLine,
                  L"Found ferroluxapp.exe\n",
                  L"Terminated ferroluxapp.exe\n",
                  L"Remove MSI-based package",
                  L"Install new version\n",
                  L"Try to launch " + stage.package() + L"\n",
              }),
              SetupMessages(run, trayLine));
    EXPECT_TRUE(witness.ReceivedCloseMessage(10000));
    EXPECT_TRUE(witness.process().Running());
    DWORD trayExit = 99;
    EXPECT_TRUE(tray.process().WaitForExit(5000, &trayExit));
    EXPECT_EQ(0u, trayExit);

    // Setup does not wait for the installation it opened.
    ASSERT_TRUE(WaitUntilNoProcessNamed(L"msiexec.exe", kInstallTimeoutMs));
    EXPECT_EQ(L"", UninstallEntryVersion(kEarlierProductCode));
    EXPECT_FALSE(FileExists(folder + L"\\Release 2.0.4.txt"));
    EXPECT_EQ(L"2.1.0", UninstallEntryVersion(kNewProductCode));
    EXPECT_TRUE(FileExists(folder + L"\\Release 2.1.0.txt"));
    EXPECT_TRUE(FileExists(folder + L"\\FerroluxApp.exe"));
    // The arguments reached the package: it ran quietly and wrote its log.
    EXPECT_NE(std::string::npos, ReadWholeFile(log).find("Return value 1"))
        << "no successful end in the package's log";
}

} // namespace
