// Ferrolux 2.0.3 as the script installer left it, its tray program running
// from the old folder; one run of Setup.exe /qn removes it by hand and opens
// the real 2.1.0 package, which Wine's package engine installs, running
// Launcher for the new folder.
#include "common/Scoped.h"
#include "tests/kit/KitRun.h"
#include "tests/support/LegacyMachine.h"
#include "tests/support/NamedProcess.h"
#include "tests/support/PackageEngine.h"
#include "tests/support/RegistryValueHistory.h"
#include "tests/support/SetupStage.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WineTaskFolder.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

struct LegacyCase {
    const char* name;
    bool beforeVista;   // Setup and Launcher told they run on Windows XP
    bool folderMissing; // the shortcut points into a folder that is gone
};

void PrintTo(const LegacyCase& machine, std::ostream* out) {
    *out << machine.name;
}

const LegacyCase kMachines[] = {
    {"Vista", false, false},
    {"WindowsXp", true, false},
    {"ShortcutToMissingFolder", false, true},
};

bool RunValuePresent(const wchar_t* name) {
    ScopedRegKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS &&
           RegQueryValueExW(key.get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool KeyPresent(const std::wstring& path) {
    ScopedRegKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

std::wstring Parent(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\'));
}

class LegacyUpgradeTest : public testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyUpgradeTest, RemovesTheScriptInstalledVersionAndInstallsTheNewPackage) {
    const LegacyCase& machine = GetParam();
    const LegacyLayout legacy = LayOutLegacyMachine();
    std::unique_ptr<StandInTray> tray;
    if (machine.folderMissing)
        DeleteTree(legacy.folder);
    else
        tray = std::make_unique<StandInTray>(InstalledImage{legacy.folder + L"\\FerroluxApp.exe"});
    const KitOnWindowsXp reportedSystem(machine.beforeVista);
    RegistryValueHistory trayAtLogon(kRunKey, L"FerroluxAppTray");
    SetupStage stage(L"Ferrolux Kit", FixturePackage(L"2.1.0"), kEngineOpenCommand);
    DebugOutputRecorder debugOutput;

    ProgramRun run = RunProgram(debugOutput, Quoted(stage.setup()) + L" /qn", kSetupTimeoutMs);
    ExpectCleanEnd(run);

    const std::wstring menu = Parent(legacy.shortcut);
    std::vector<std::wstring> expected = {
        L"Start MSIStarter\n",
        L"Need to remove previous version\n",
        L"Original input list: FerroluxApp.exe\n",
        L"Input list of process to be killed: ferroluxapp.exe\n",
    };
    std::wstring trayLine;
    if (tray) {
        trayLine = ProcessLine(L"FerroluxApp.exe", tray->pid());
        expected.insert(expected.end(),
                        {trayLine, L"Found ferroluxapp.exe\n", L"Terminated ferroluxapp.exe\n"});
    }
    expected.insert(expected.end(),
                    {
                        L"Remove InstallShield-based package",
                        L"szLnk = " + menu + L"\\Ferrolux.Lnk\n",
                        L"szLnk after FindFirstFile = " + menu + L"\\Ferrolux.lnk\n",
                        L"Install new version\n",
                        L"Try to launch " + stage.package() + L"\n",
                    });
    if (tray) {
        EXPECT_TRUE(tray->process().WaitForExit(5000));
    }

    // The old installation is gone, and only it: the folders around it stay.
    EXPECT_FALSE(FileExists(legacy.folder));
    EXPECT_TRUE(FileExists(Parent(legacy.folder)));
    EXPECT_FALSE(FileExists(legacy.shortcut));
    EXPECT_TRUE(FileExists(menu));
    EXPECT_FALSE(KeyPresent(legacy.uninstallKey));
    // Before Vista the old installer started the tray program through the Run
    // values; later through the logon task.
    EXPECT_EQ(!machine.beforeVista, RunValuePresent(L"Orvane Ferrolux"));
    EXPECT_EQ(!machine.beforeVista, RunValuePresent(L"Ferrolux"));
    EXPECT_EQ(machine.beforeVista, WineTaskFolder({}).HasTask(kLegacyMachineTask));

    ASSERT_TRUE(WaitUntilNoProcessNamed(L"msiexec.exe", kInstallTimeoutMs));
    EXPECT_EQ(L"2.1.0", UninstallEntryVersion(kNewProductCode));
    EXPECT_TRUE(FileExists(ProductFolder() + L"\\Release 2.1.0.txt"));

    // The new package's installation runs Launcher once Setup is done.
    expected.push_back(kLauncherRun);
    EXPECT_EQ(expected, KitMessages(debugOutput.Lines(), run.result.processId, trayLine));
    // The old installer's value is gone before the new one is made; only
    // before Vista does Launcher make one, for the new folder.
    std::vector<std::wstring> runValue = {legacy.folder + L"\\FerroluxApp.exe", kValueAbsent};
    const std::wstring newTray = ProductFolder() + L"\\FerroluxApp.exe";
    if (machine.beforeVista)
        runValue.push_back(Quoted(newTray));
    EXPECT_EQ(runValue, trayAtLogon.States());
    if (!machine.beforeVista)
        ExpectLogonTask(newTray);
}

INSTANTIATE_TEST_SUITE_P(Kit, LegacyUpgradeTest, testing::ValuesIn(kMachines),
                         [](const testing::TestParamInfo<LegacyCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
