// Setup as a whole program, started as a child in the test prefix and read
// through its debug strings. The package opener and the package engine are
// the Recorder; the tray program is the tray stand-in.
#include "tests/support/DebugCapture.h"
#include "tests/support/LinuxLink.h"
#include "tests/support/NamedProcess.h"
#include "tests/support/PrefixChanges.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/ScratchDrive.h"
#include "tests/support/SetupStage.h"
#include "tests/support/Shortcut.h"
#include "tests/support/WineTaskFolder.h"

#include <shlobj.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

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

std::wstring ShellFolder(int id) {
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(S_OK, SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path)) << id;
    return path;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ListsNothing(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    bool empty = listing != INVALID_HANDLE_VALUE;
    while (empty && FindNextFileW(listing, &entry))
        empty = wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0;
    if (listing != INVALID_HANDLE_VALUE)
        FindClose(listing);
    return empty;
}

// Files a row makes in the prefix, deleted again with their folders when the
// row ends (the folders that existed before stay).
class Planted {
  public:
    ~Planted() {
        for (const auto& [name, value] : variables_)
            SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
        links_.clear();
        for (auto file = files_.rbegin(); file != files_.rend(); ++file)
            DeleteFileW(file->c_str());
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder)
            RemoveDirectoryW(folder->c_str());
    }
    void File(const std::wstring& path, const std::string& content = "planted") {
        for (size_t at = path.find(L'\\', 3); at != std::wstring::npos;
             at = path.find(L'\\', at + 1))
            if (CreateDirectoryW(path.substr(0, at).c_str(), nullptr))
                folders_.push_back(path.substr(0, at));
        ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file) << "cannot plant " << std::string(path.begin(), path.end());
        DWORD written = 0;
        WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                  nullptr);
        files_.push_back(path);
    }
    // An environment variable Setup inherits, put back afterwards.
    void Variable(const wchar_t* name, const std::wstring& value) {
        wchar_t was[MAX_PATH] = {};
        GetEnvironmentVariableW(name, was, MAX_PATH);
        variables_.push_back({name, was});
        SetEnvironmentVariableW(name, value.c_str());
    }
    void Link(const std::wstring& target, const std::wstring& link) {
        links_.push_back(std::make_unique<LinuxLink>(target, link));
    }

  private:
    std::vector<std::unique_ptr<LinuxLink>> links_;
    std::vector<std::pair<std::wstring, std::wstring>> variables_;
    std::vector<std::wstring> files_;
    std::vector<std::wstring> folders_;
};

// What a row of the guard's table lays out: the shortcut's target, the folder
// refused (none: the old folder is removed), Setup's own path when not the
// stage's, and what must be kept.
struct GuardRow {
    std::wstring target;
    std::wstring refused;
    std::wstring setup;
    std::vector<std::wstring> kept;
};

// A folder the system names as the target's folder, holding the tray
// program and a file of the user's.
GuardRow Holding(Planted& plant, const std::wstring& folder) {
    plant.File(folder + L"\\FerroluxApp.exe");
    plant.File(folder + L"\\kit-user.txt");
    return GuardRow{folder + L"\\FerroluxApp.exe", folder, {}, {folder + L"\\kit-user.txt"}};
}

// The same, empty, as the removal of an empty folder would take it.
GuardRow Empty(const std::wstring& folder) {
    EXPECT_TRUE(ListsNothing(folder)) << "the row needs the folder empty";
    return GuardRow{folder + L"\\FerroluxApp.exe", folder, {}, {folder}};
}

TEST(SetupRun, RefusesTheFoldersTheSystemNamesAndThoseReachedThroughOtherDriveLetters) {
    // Wine names every folder from the deepest drive letter above it, as a
    // volume of its own: with a letter onto another user's profile or onto
    // Fonts, their folders' real paths begin at that letter, and only the
    // path as written passes the profiles' root or the Windows folder.
    const std::wstring profiles =
        ShellFolder(CSIDL_PROFILE).substr(0, ShellFolder(CSIDL_PROFILE).rfind(L'\\'));
    const struct {
        const char* what;
        std::function<GuardRow(Planted&, ScratchDrive&, const SetupStage&,
                               const LegacyInstallation&)>
            arrange;
    } rows[] = {
        {"another user's profile, a letter onto it",
         [&](Planted& plant, ScratchDrive& drive, const SetupStage&, const LegacyInstallation&) {
             const std::wstring alice = profiles + L"\\kit-alice";
             const GuardRow row = Holding(plant, alice + L"\\AppData\\Local\\Ferro");
             drive.LetterOnto(L'U', alice);
             return row;
         }},
        {"a folder in Fonts, a letter onto Fonts",
         [&](Planted& plant, ScratchDrive& drive, const SetupStage&, const LegacyInstallation&) {
             const GuardRow row = Holding(plant, ShellFolder(CSIDL_FONTS) + L"\\kit-sub");
             drive.LetterOnto(L'F', ShellFolder(CSIDL_FONTS));
             return row;
         }},
        {"Setup run through a letter onto the old folder's kit subfolder",
         [&](Planted& plant, ScratchDrive& drive, const SetupStage& stage,
             const LegacyInstallation&) {
             const std::wstring kit = stage.kitFolder();
             const std::wstring old = kit.substr(0, kit.rfind(L'\\'));
             plant.File(old + L"\\FerroluxApp.exe");
             drive.LetterOnto(L'P', kit);
             return GuardRow{old + L"\\FerroluxApp.exe",
                             old,
                             L"P:\\Setup.exe",
                             {old + L"\\FerroluxApp.exe", stage.setup(), stage.package()}};
         }},
        // Setup's own stage lies in the test's %TEMP%: these name a folder
        // of their own for Setup.
        {"%TEMP%",
         [&](Planted& plant, ScratchDrive& drive, const SetupStage&, const LegacyInstallation&) {
             plant.Variable(L"TEMP", drive / L"Temp");
             return Holding(plant, drive / L"Temp");
         }},
        {"%TMP%",
         [&](Planted& plant, ScratchDrive& drive, const SetupStage&, const LegacyInstallation&) {
             plant.Variable(L"TMP", drive / L"Tmp");
             return Holding(plant, drive / L"Tmp");
         }},
        {"SendTo",
         [&](Planted& plant, ScratchDrive&, const SetupStage&, const LegacyInstallation&) {
             return Holding(plant, ShellFolder(CSIDL_SENDTO));
         }},
        {"an empty Recent",
         [&](Planted&, ScratchDrive&, const SetupStage&, const LegacyInstallation&) {
             return Empty(ShellFolder(CSIDL_RECENT));
         }},
        {"the all-users Templates, empty",
         [&](Planted&, ScratchDrive&, const SetupStage&, const LegacyInstallation&) {
             return Empty(ShellFolder(CSIDL_COMMON_TEMPLATES));
         }},
        {"the old folder, a link in it to the same path on another drive",
         [&](Planted& plant, ScratchDrive& drive, const SetupStage&,
             const LegacyInstallation& legacy) {
             // Q:'s root is a folder of its own: the same path below it is
             // another file.
             const std::wstring other = drive / (legacy.folder().substr(3) + L"\\notes.txt");
             plant.File(other, "on another drive");
             plant.Link(other, legacy.folder() + L"\\notes.txt");
             return GuardRow{legacy.folder() + L"\\FerroluxApp.exe", {}, {}, {other}};
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetupStage stage(L"My Kit");
        MsiexecStandIn engine;
        InstalledProduct installed(L"2.0.3");
        LegacyInstallation legacy;
        Planted plant;
        ScratchDrive drive;
        const GuardRow guard = row.arrange(plant, drive, stage, legacy);
        WriteRawShortcut(legacy.shortcut(), guard.target);
        std::map<std::wstring, std::string> contents;
        for (const std::wstring& file : guard.kept)
            if (!(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_DIRECTORY))
                contents[file] = ReadWholeFile(file);

        ProgramRun run = RunProgram(Quoted(guard.setup.empty() ? stage.setup() : guard.setup));
        ExpectCleanEnd(run);

        const std::vector<std::wstring> lines = Messages(run);
        const std::wstring refusal = L"RemoveFolder, ignore \"" + guard.refused + L"\" folder\n";
        EXPECT_EQ(!guard.refused.empty(),
                  std::find(lines.begin(), lines.end(), refusal) != lines.end());
        for (const std::wstring& file : guard.kept) {
            EXPECT_TRUE(Exists(file)) << std::string(file.begin(), file.end());
            if (contents.count(file)) {
                EXPECT_EQ(contents[file], ReadWholeFile(file));
            }
        }
        if (guard.refused.empty()) {
            // The old installation's own files went (its tray program stays
            // while the link is left, so that the next run finds the rest).
            EXPECT_FALSE(Exists(legacy.folder() + L"\\Charger.dll"));
        }
    }
}

} // namespace
