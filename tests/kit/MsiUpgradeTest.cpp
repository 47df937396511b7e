// Ferrolux 2.0.4 installed by Wine's package engine from its real package, its
// tray program running from the installation folder; one run of Setup.exe /qn
// from a kit that holds the real 2.1.0 package replaces it. Both packages run
// Launcher: after installing the files, and before removing them.
#include "tests/kit/KitRun.h"
#include "tests/support/NamedProcess.h"
#include "tests/support/PackageEngine.h"
#include "tests/support/RegistryValueHistory.h"
#include "tests/support/SetupStage.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WineTaskFolder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

struct MsiCase {
    const char* name;
    bool beforeVista; // Setup and Launcher told they run on Windows XP
};

void PrintTo(const MsiCase& machine, std::ostream* out) {
    *out << machine.name;
}

const MsiCase kMachines[] = {
    {"Vista", false},
    {"WindowsXp", true},
};

class MsiUpgradeTest : public testing::TestWithParam<MsiCase> {};

TEST_P(MsiUpgradeTest, RemovesTheEngineInstalledVersionAndInstallsTheNewPackage) {
    const MsiCase& machine = GetParam();
    const KitOnWindowsXp reportedSystem(machine.beforeVista);
    RegistryValueHistory trayAtLogon(kRunKey, L"FerroluxAppTray");
    WineTaskFolder tasks({L"FerroluxApp"});
    DebugOutputRecorder debugOutput;

    ASSERT_EQ(0, RunPackageEngine(L"/i " + Quoted(FixturePackage(L"2.0.4")) + L" /qn"));
    ASSERT_EQ(L"2.0.4", UninstallEntryVersion(kEarlierProductCode));
    const std::wstring folder = ProductFolder();
    ASSERT_TRUE(FileExists(folder + L"\\Release 2.0.4.txt"));
    // A task of the name that Launcher removes on every run from Vista on.
    tasks.CreateDailyTask(L"FerroluxApp");

    SetupStage stage(L"Ferrolux Kit", FixturePackage(L"2.1.0"), kEngineOpenCommand);
    StandInTray tray(InstalledImage{folder + L"\\FerroluxApp.exe"});
    // A window of another program, which Setup leaves running, shows the
    // close request reached the top-level windows.
    StandInTray witness(L"CloseWitness.exe");
    TempFolder logs;
    const std::wstring log = logs / L"install.log";

    ProgramRun run = RunProgram(debugOutput, Quoted(stage.setup()) + L" /qn /l*v " + Quoted(log),
                                kSetupTimeoutMs);
    ExpectCleanEnd(run);
    EXPECT_TRUE(witness.ReceivedCloseMessage(10000));
    EXPECT_TRUE(witness.process().Running());
    DWORD trayExit = 99;
    EXPECT_TRUE(tray.process().WaitForExit(5000, &trayExit));
    EXPECT_EQ(0u, trayExit);

    // Setup does not wait for the installation it opened.
    ASSERT_TRUE(WaitUntilNoProcessNamed(L"msiexec.exe", kInstallTimeoutMs));
    // Launcher registers at 2.0.4's installation, removes the registration as
    // Setup has the engine uninstall 2.0.4, and registers again at 2.1.0's.
    const std::wstring trayLine = ProcessLine(L"FerroluxApp.exe", tray.pid());
    EXPECT_EQ((std::vector<std::wstring>{
                  kLauncherRun,
                  L"Start MSIStarter\n",
                  L"Need to remove previous version\n",
                  L"Original input list: FerroluxApp.exe\n",
                  L"Input list of process to be killed: ferroluxapp.exe\n",
                  trayLine,
                  L"Found ferroluxapp.exe\n",
                  L"Terminated ferroluxapp.exe\n",
                  L"Remove MSI-based package",
                  kLauncherRun,
                  L"Install new version\n",
                  L"Try to launch " + stage.package() + L"\n",
                  kLauncherRun,
              }),
              KitMessages(debugOutput.Lines(), run.result.processId, trayLine));

    EXPECT_EQ(L"", UninstallEntryVersion(kEarlierProductCode));
    EXPECT_FALSE(FileExists(folder + L"\\Release 2.0.4.txt"));
    EXPECT_EQ(L"2.1.0", UninstallEntryVersion(kNewProductCode));
    EXPECT_TRUE(FileExists(folder + L"\\Release 2.1.0.txt"));
    EXPECT_TRUE(FileExists(folder + L"\\FerroluxApp.exe"));
    EXPECT_TRUE(FileExists(folder + L"\\Launcher.exe"));
    // The arguments reached the package: it ran quietly and wrote its log.
    EXPECT_NE(std::string::npos, ReadWholeFile(log).find("Return value 1"))
        << "no successful end in the package's log";

    const std::wstring runData = Quoted(folder + L"\\FerroluxApp.exe");
    if (machine.beforeVista) {
        // The Run value: made at 2.0.4's installation, gone with its removal,
        // made again by 2.1.0's. No task is touched.
        EXPECT_EQ((std::vector<std::wstring>{kValueAbsent, runData, kValueAbsent, runData}),
                  trayAtLogon.States());
        EXPECT_TRUE(tasks.HasTask(L"FerroluxApp"));
    } else {
        EXPECT_EQ(std::vector<std::wstring>{kValueAbsent}, trayAtLogon.States());
        EXPECT_FALSE(tasks.HasTask(L"FerroluxApp"));
        ExpectLogonTask(folder + L"\\FerroluxApp.exe");
    }
}

INSTANTIATE_TEST_SUITE_P(Kit, MsiUpgradeTest, testing::ValuesIn(kMachines),
                         [](const testing::TestParamInfo<MsiCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
