// Setup as a whole program, started as a child in the test prefix and read
// through its debug strings. The package opener and the package engine are
// the Recorder; the tray program is the tray stand-in.
#include "tests/support/DebugCapture.h"
#include "tests/support/NamedProcess.h"
#include "tests/support/PrefixChanges.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/ScratchDrive.h"
#include "tests/support/SetupStage.h"
#include "tests/support/Shortcut.h"
#include "tests/support/WineTaskFolder.h"

#include <gtest/gtest.h>

namespace {

const std::wstring kPrefix = L"<FerroluxApp><MSIstarter> ";
const std::wstring kUninstallParameters =
    L"/uninstall {A859E3E5-C62F-4BFA-AF1D-2B95E03166AF} /qn /norestart REINSTALL_CHARGER=1";

std::vector<std::wstring> Messages(const ProgramRun& run) {
    return WithoutPrefix(run.lines, kPrefix);
}

void ExpectCleanEnd(const ProgramRun& run) {
    ASSERT_TRUE(run.result.started) << run.result.error;
    EXPECT_FALSE(run.result.timedOut);
    EXPECT_EQ(0u, run.result.exitCode);
}

// After a run over a script-installed version, on Vista and later: the
// shortcut, the tray program's own Run value and the uninstall entry are
// gone, the older Run values stay, and only the package was opened (the
// engine never ran).
void ExpectLegacyEntriesGoneAndOnlyThePackageOpened(SetupStage& stage,
                                                    const InstalledProduct& installed,
                                                    const LegacyInstallation& legacy) {
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(legacy.shortcut().c_str()));
    EXPECT_EQ((std::vector<std::wstring>{L"Orvane Ferrolux", L"Ferrolux"}), legacy.RunValuesLeft());
    ScopedRegKey entry;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_LOCAL_MACHINE, installed.keyPath().c_str(),
                                                  0, KEY_READ, entry.put()));
    EXPECT_EQ((std::vector<RecordedRun>{{L"/i \"" + stage.package() + L"\" ", L""}}),
              stage.WaitForRecordedRuns(1, /*ignoreFolder=*/true));
}

struct ArgumentsCase {
    const wchar_t* arguments; // as typed after the quoted program path
    const wchar_t* passedOn;  // what the package is opened with
};

TEST(SetupRun, WithoutAnEarlierVersionOpensThePackageWithItsArguments) {
    const ArgumentsCase cases[] = {
        {L" /l*v log.txt", L"/l*v log.txt"},
        {L"", L""},
    };
    for (const ArgumentsCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        SetupStage stage(L"My Kit");
        MsiexecStandIn engine;
        ProgramRun run = RunProgram(Quoted(stage.setup()) + c.arguments);
        ExpectCleanEnd(run);
        EXPECT_EQ((std::vector<std::wstring>{
                      L"Start MSIStarter\n",
                      L"Install new version\n",
                      L"Try to launch " + stage.package() + L"\n",
                  }),
                  Messages(run));
        // The opener's command is: /i "%1" %*
        EXPECT_EQ(
            (std::vector<RecordedRun>{{L"/i \"" + stage.package() + L"\" " + c.passedOn, L""}}),
            stage.WaitForRecordedRuns(1, /*ignoreFolder=*/true));
    }
}

TEST(SetupRun, ReplacesAnEngineInstalledVersionAndEndsTheTrayProgram) {
    SetupStage stage(L"My Kit");
    MsiexecStandIn engine;
    InstalledProduct installed(L"2.0.4");
    StandInTray first(L"FerroluxApp.exe");
    StandInTray second(L"FerroluxApp.exe");
    const bool firstGoes = EnumerationPosition(first.pid()) < EnumerationPosition(second.pid());
    const StandInTray& ended = firstGoes ? first : second;
    const StandInTray& kept = firstGoes ? second : first;

    ProgramRun run = RunProgram(Quoted(stage.setup()) + L" /l*v log.txt");
    ExpectCleanEnd(run);

    // The close request reached the tray program's hidden window; the one
    // listed first was terminated right after, the other one was left alone.
    EXPECT_TRUE(kept.ReceivedCloseMessage(10000));
    DWORD exitCode = 99;
    EXPECT_TRUE(ended.process().WaitForExit(5000, &exitCode));
    EXPECT_EQ(0u, exitCode);
    EXPECT_TRUE(kept.process().Running());

    const std::vector<std::wstring> lines = Messages(run);
    ASSERT_GE(lines.size(), 11u);
    const std::vector<std::wstring> head(lines.begin(), lines.begin() + 4);
    EXPECT_EQ(
        (std::vector<std::wstring>{L"Start MSIStarter\n", L"Need to remove previous version\n",
                                   L"Original input list: FerroluxApp.exe\n",
                                   L"Input list of process to be killed: ferroluxapp.exe\n"}),
        head);
    const std::vector<std::wstring> tail(lines.end() - 6, lines.end());
    EXPECT_EQ((std::vector<std::wstring>{
                  L"FerroluxApp.exe  (PID: " + std::to_wstring(ended.pid()) + L")\n",
                  L"Found ferroluxapp.exe\n",
                  L"Terminated ferroluxapp.exe\n",
                  L"Remove MSI-based package",
                  L"Install new version\n",
                  L"Try to launch " + stage.package() + L"\n",
              }),
              tail);

    // Both engine runs in the system folder, one after the other, then the
    // package; the opener's folder is the shell's choice.
    const std::wstring systemFolder = engine.systemFolder();
    EXPECT_EQ((std::vector<RecordedRun>{
                  {L"/fv \"" + stage.package() + L"\" /qn /norestart", systemFolder},
                  {kUninstallParameters, systemFolder},
                  {L"/i \"" + stage.package() + L"\" /l*v log.txt", L""},
              }),
              stage.WaitForUpgradeRuns());
}

TEST(SetupRun, RemovesAScriptInstalledVersionByHandBeforeThePackageOpens) {
    SetupStage stage(L"My Kit");
    MsiexecStandIn engine;
    InstalledProduct installed(L"2.0.3");
    LegacyInstallation legacy;
    WineTaskFolder tasks({L"Ferrolux"});
    tasks.CreateDailyTask(L"Ferrolux");
    StandInTray tray(L"FerroluxApp.exe");

    ProgramRun run = RunProgram(Quoted(stage.setup()));
    ExpectCleanEnd(run);

    EXPECT_TRUE(tray.process().WaitForExit(5000));
    const std::vector<std::wstring> lines = Messages(run);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ((std::vector<std::wstring>{
                  L"Terminated ferroluxapp.exe\n",
                  L"Remove InstallShield-based package",
                  L"szLnk = " + legacy.programsFolder() + L"\\Orvane Utility\\Ferrolux.Lnk\n",
                  L"szLnk after FindFirstFile = " + legacy.shortcut() + L"\n",
                  L"Install new version\n",
                  L"Try to launch " + stage.package() + L"\n",
              }),
              std::vector<std::wstring>(lines.end() - 6, lines.end()));

    // The folder and the logon task are gone too.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(legacy.folder().c_str()));
    EXPECT_FALSE(tasks.HasTask(L"Ferrolux"));
    ExpectLegacyEntriesGoneAndOnlyThePackageOpened(stage, installed, legacy);
}

TEST(SetupRun, LeavesEverythingOutsideTheOldInstallationAloneWhenItsShortcutNamesARelativeTarget) {
    // The old shortcut holds "..\..\FerroluxApp.exe" as written: taken from
    // Setup's current folder Q:\Work\Deep, its folder would be the drive's root.
    SetupStage stage(L"My Kit");
    MsiexecStandIn engine;
    InstalledProduct installed(L"2.0.3");
    LegacyInstallation legacy;
    ScratchDrive drive;
    drive.WriteFile(L"root.txt", "keep");
    drive.WriteFile(L"Work\\Deep\\deep.txt", "keep");
    WriteRawShortcut(legacy.shortcut(), L"..\\..\\FerroluxApp.exe");

    ProgramRun run = RunProgram(Quoted(stage.setup()), -1, 60000, drive / L"Work\\Deep");
    ExpectCleanEnd(run);

    const std::vector<std::wstring> lines = Messages(run);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ((std::vector<std::wstring>{
                  L"szLnk = " + legacy.programsFolder() + L"\\Orvane Utility\\Ferrolux.Lnk\n",
                  L"szLnk after FindFirstFile = " + legacy.shortcut() + L"\n",
                  L"RemoveFolder, ignore \"..\\..\" folder\n",
                  L"Install new version\n",
                  L"Try to launch " + stage.package() + L"\n",
              }),
              std::vector<std::wstring>(lines.end() - 5, lines.end()));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((drive / L"root.txt").c_str()));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES,
              GetFileAttributesW((drive / L"Work\\Deep\\deep.txt").c_str()));
    // The shortcut named no installation, so the old folder stays; the
    // rest goes as ever.
    EXPECT_NE(INVALID_FILE_ATTRIBUTES,
              GetFileAttributesW((legacy.folder() + L"\\FerroluxApp.exe").c_str()));
    ExpectLegacyEntriesGoneAndOnlyThePackageOpened(stage, installed, legacy);
}

} // namespace
