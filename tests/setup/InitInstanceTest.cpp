// Setup's start-up sequence in this process, with the system calls it makes
// replaced by recorders.
#include "setup/SetupApp.h"

#include "tests/support/DebugCapture.h"
#include "tests/support/FakeDevices.h"
#include "tests/support/ImportSlot.h"
#include "tests/support/PackageEngine.h"
#include "tests/support/RegistryOverride.h"
#include "tests/support/TempFolder.h"

#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Runs Setup's application object on staged machines and compares two records with exact expected
// lists: the outside calls in g_events and the debug trace. The swaps held by the fixture lead
// imported calls to recorders that append to one shared log, so the order between different calls
// is compared too. Tests that run Setup several times clear that log before each run. The
// replacements are plain functions, so the originals they pass calls on to sit in globals, which
// must be filled after the swap is made and before Setup runs.
KIT_IMPORT_SLOT(MessageBoxW);
KIT_IMPORT_SLOT(PostMessageW);
KIT_IMPORT_SLOT(EnumProcesses);
KIT_IMPORT_SLOT(ShellExecuteExW);
KIT_IMPORT_SLOT(ShellExecuteW);
KIT_IMPORT_SLOT(GetProcAddress);
KIT_IMPORT_SLOT(GetModuleFileNameW);

namespace {

const std::wstring kPrefix = L"<FerroluxApp><MSIstarter> ";
const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// What the sequence did, in order, one text per call.
std::vector<std::wstring> g_events;
// The original behind the swapped slot, filled in SetUp. NotePost needs it because the slot itself
// leads back to NotePost.
decltype(&::PostMessageW) g_realPost;

// The brackets keep a null pointer apart from an empty string: null gives "null", while an empty
// text gives "[]".
std::wstring Text(const wchar_t* text) {
    return text ? L"[" + std::wstring(text) + L"]" : L"null";
}

// Answers OK at once, so no modal box holds up the run. The style is logged in decimal: MB_OK with
// MB_ICONWARNING (0x30) reads as 48.
int WINAPI NoteBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
    g_events.push_back(L"box owner " + std::wstring(owner ? L"some" : L"none") + L" text " +
                       Text(text) + L" caption " + Text(caption) + L" style " +
                       std::to_wstring(style));
    return IDOK;
}

BOOL WINAPI NotePost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages to a particular window still go through; a broadcast would reach every top-level
    // window on the machine, so it is only logged.
    if (window != HWND_BROADCAST)
        return g_realPost(window, message, wParam, lParam);
    g_events.push_back(L"broadcast " + std::to_wstring(message) + L" " + std::to_wstring(wParam) +
                       L" " + std::to_wstring(lParam));
    // Reports the broadcast as posted, so the caller goes on as if the request was sent.
    return TRUE;
}

// Fails without writing to either output, so the caller gets no process ids and no real process
// can be ended by the test.
BOOL WINAPI NoteEnumProcesses(DWORD*, DWORD, DWORD*) {
    g_events.push_back(L"enumerate processes");
    return FALSE;
}

// Reports success without starting a program. File, parameters and folder are copied into text
// here, as the structure belongs to the caller.
BOOL WINAPI NoteHiddenRun(SHELLEXECUTEINFOW* info) {
    g_events.push_back(L"run " + Text(info->lpFile) + L" " + Text(info->lpParameters) + L" in " +
                       Text(info->lpDirectory));
    info->hProcess = nullptr; // completed without a process to wait for
    return TRUE;
}

HINSTANCE WINAPI NoteOpen(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                          LPCWSTR folder, INT show) {
    g_events.push_back(L"open owner " + std::wstring(owner ? L"some" : L"none") + L" verb " +
                       Text(verb) + L" file " + Text(file) + L" parameters " + Text(parameters) +
                       L" folder " + Text(folder) + L" show " + std::to_wstring(show));
    // ShellExecuteW reports success with a value above 32, so 42 reads as a successful open.
    return reinterpret_cast<HINSTANCE>(42);
}

std::wstring ProgramFolder() {
    wchar_t path[1024] = {};
    GetModuleFileNameW(nullptr, path, 1024);
    std::wstring folder(path);
    return folder.substr(0, folder.rfind(L'\\'));
}

// The all-users programs folder, where the old version's shortcut is looked for.
std::wstring ProgramsFolder() {
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

// The result is compared as exact text, so the lower-case "system32" must match the folder Setup
// passes, letter case included.
std::wstring SystemFolder() {
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\system32";
}

// Writes the product's uninstall entry with the given version.
void Install(RegistryOverride& registry, const std::wstring& version) {
    // The tests look for this same key after a run to see whether the entry was removed or kept.
    const std::wstring entry = kUninstall + L"\\{Ferrolux}";
    registry.SetString(entry, L"DisplayName", L"Orvane Ferrolux");
    registry.SetString(entry, L"DisplayVersion", version);
}

std::vector<std::wstring> Traced(const DebugCapture& capture) {
    return WithoutPrefix(capture.lines(), kPrefix);
}

std::wstring g_modulePath;
// Filled from the swap before Setup runs; LongModulePath passes queries about other modules on to
// it.
decltype(&::GetModuleFileNameW) g_realModulePath;

// Gives the program's path cut to the buffer, without a terminator (as XP
// does) when it fills it; an empty path fails as an unreadable one does.
DWORD WINAPI LongModulePath(HMODULE module, LPWSTR path, DWORD capacity) {
    // A null module means the program itself, and only that answer is made up.
    if (module != nullptr)
        return g_realModulePath(module, path, capacity);
    if (g_modulePath.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // With a buffer of 1024, a path of 1023 characters is copied whole and terminated. One of 1024
    // or 1500 gives 1024 characters, no terminator and ERROR_INSUFFICIENT_BUFFER, so a returned
    // length equal to the capacity is the sign of a cut path.
    const DWORD length = static_cast<DWORD>(std::min<size_t>(g_modulePath.size(), capacity));
    wmemcpy(path, g_modulePath.c_str(), length);
    if (length < capacity)
        path[length] = L'\0';
    else
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return length;
}

// A whole package, as the package engine accepts it.
std::string WholePackage() {
    // Taken from a real package file because made-up content is refused, and an installed version
    // is then kept.
    return ReadWholeFile(FixturePackage(L"2.1.0"));
}

// Setup's path in a kit folder of the test's own, whose data\409.msi the
// test lays out.
class KitFolder {
  public:
    // The members are built before this body runs, so the folder exists and the swap is in place.
    // Both globals must be set before anything asks for the program's path.
    KitFolder() {
        g_modulePath = folder_ / L"Setup.exe";
        g_realModulePath = swap_.original();
    }
    std::wstring package() const { return folder_ / L"data\\409.msi"; }
    void WritePackage(const std::string& content) const {
        folder_.WriteFile(L"data\\409.msi", content);
    }
    void MakePackageAFolder() const {
        // CreateDirectoryW makes only the last level of a path, so data has to exist before the
        // folder named 409.msi.
        CreateDirectoryW((folder_ / L"data").c_str(), nullptr);
        CreateDirectoryW(package().c_str(), nullptr);
    }

  private:
    TempFolder folder_;
    // Declared after folder_, so it is destroyed first: the import is put back before the folder
    // goes.
    ImportSwap<decltype(&::GetModuleFileNameW)> swap_{KIT_SLOT(GetModuleFileNameW), LongModulePath};
};

class InitInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_events.clear();
        // The fixture's members are built before SetUp, so post_ already holds the original here.
        g_realPost = post_.original();
        // RunSetup dereferences this pointer; a fatal failure in SetUp keeps the test body from
        // running.
        ASSERT_NE(nullptr, AppInstance());
    }

    // Runs Setup's application object as its entry does; returns the exit code.
    int RunSetup(const wchar_t* commandLine) { return RunApplication(*AppInstance(), commandLine); }

    // The package path for runs without a KitFolder, where Setup finds itself in the test
    // program's folder.
    const std::wstring package_ = ProgramFolder() + L"\\data\\409.msi";

  private:
    // GoogleTest builds a new fixture for each test, so these swaps are in place before SetUp and
    // last until after the test body.
    ImportSwap<decltype(&::MessageBoxW)> box_{KIT_SLOT(MessageBoxW), NoteBox};
    ImportSwap<decltype(&::PostMessageW)> post_{KIT_SLOT(PostMessageW), NotePost};
    ImportSwap<decltype(&::EnumProcesses)> enum_{KIT_SLOT(EnumProcesses), NoteEnumProcesses};
    ImportSwap<decltype(&::ShellExecuteExW)> run_{KIT_SLOT(ShellExecuteExW), NoteHiddenRun};
    ImportSwap<decltype(&::ShellExecuteW)> open_{KIT_SLOT(ShellExecuteW), NoteOpen};
};

TEST_F(InitInstanceTest, APendingRestartEndsTheRunWithTheWarningAlone) {
    RegistryOverride registry;
    Install(registry, L"2.0.4"); // would be replaced if the run went on
    // This one device row makes the restart pending; the other tests pass an empty list and get
    // past the check.
    FakeDevices devices(
        {{L"\\\\?\\root#charger#0000", ERROR_INSUFFICIENT_BUFFER, false, false, true}});
    DebugCapture capture;
    // The exit code is 0 for refused runs as well, so it is the events and the trace that tell the
    // outcomes apart.
    EXPECT_EQ(0, RunSetup(L"\"C:\\Kit\\Setup.exe\" /l*v log.txt"));
    EXPECT_EQ((std::vector<std::wstring>{
                  L"box owner none text [You have just uninstalled the Ferrolux without "
                  L"restarting your computer.\nPlease restart your computer and install it "
                  L"again!] caption [Please restart your computer first] style 48"}),
              g_events);
    // The trace ends after its first line: the installed 2.0.4 is not even considered for removal.
    EXPECT_EQ((std::vector<std::wstring>{L"Start MSIStarter\n"}), Traced(capture));
}

struct SequenceCase {
    const wchar_t* installed; // null: no earlier version
    const wchar_t* removal;   // the removal's trace line, null for none
    // Also tells whether the uninstall entry is expected to survive. The engine is only recorded
    // here, so its entry stays, while the removal by hand really deletes the key.
    bool engineRuns;
};

TEST_F(InitInstanceTest, ChoosesTheRemovalByTheInstalledVersionThenOpensThePackage) {
    // The border lies between 2.0.3 and 2.0.4. A leading V changes nothing, so V2.0.3 counts as
    // 2.0.3, but a trailing letter does: 2.0.3a already falls on the MSI side.
    const SequenceCase cases[] = {
        {nullptr, nullptr, false},
        {L"2.0.3", L"Remove InstallShield-based package", false},
        {L"1.0", L"Remove InstallShield-based package", false},
        {L"V2.0.3", L"Remove InstallShield-based package", false},
        {L"2.0.4", L"Remove MSI-based package", true},
        {L"2.0.5", L"Remove MSI-based package", true},
        {L"2.1", L"Remove MSI-based package", true},
        {L"2.0.3a", L"Remove MSI-based package", true},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.installed ? c.installed : L"no earlier version");
        RegistryOverride registry; // a machine of its own for each case
        if (c.installed)
            Install(registry, c.installed);
        FakeDevices devices({}); // no pending restart
        KitFolder kit;
        kit.WritePackage(WholePackage());
        // Each KitFolder has a path of its own, so the expected texts are built from this one.
        const std::wstring package = kit.package();
        g_events.clear();
        // Created after the staging, so that only what the run itself traces is compared.
        DebugCapture capture;

        EXPECT_EQ(0, RunSetup(L"\"C:\\Kit\\Setup.exe\" /l*v log.txt"));

        std::vector<std::wstring> events;
        std::vector<std::wstring> lines = {L"Start MSIStarter\n"};
        if (c.installed) {
            // The close request, then at once the termination.
            events.push_back(L"broadcast " + std::to_wstring(CloseMessage()) + L" 0 0");
            events.push_back(L"enumerate processes");
            lines.push_back(L"Need to remove previous version\n");
            lines.push_back(L"Original input list: FerroluxApp.exe\n");
            lines.push_back(L"Input list of process to be killed: ferroluxapp.exe\n");
            // Unlike the other expected lines, the removal's line has no line break at its end.
            lines.push_back(c.removal);
            // Only the removal by hand looks for the old shortcut and traces its path.
            if (!c.engineRuns)
                lines.push_back(L"szLnk = " + ProgramsFolder() +
                                L"\\Orvane Utility\\Ferrolux.Lnk\n");
        }
        if (c.engineRuns) {
            // The order matters: /fv has Windows Installer cache the product's package again from
            // the new file, and the uninstall that follows works from that cached copy.
            events.push_back(L"run [msiexec.exe] [/fv \"" + package + L"\" /qn /norestart] in [" +
                             SystemFolder() + L"]");
            events.push_back(
                L"run [msiexec.exe] [/uninstall {A859E3E5-C62F-4BFA-AF1D-2B95E03166AF} "
                L"/qn /norestart REINSTALL_CHARGER=1] in [" +
                SystemFolder() + L"]");
        }
        // The program's own quoted path is dropped from the command line, and the rest is handed
        // on unchanged. Show 5 is SW_SHOW.
        events.push_back(L"open owner none verb [open] file [" + package +
                         L"] parameters [/l*v log.txt] folder null show 5");
        lines.push_back(L"Install new version\n");
        lines.push_back(L"Try to launch " + package + L"\n");
        EXPECT_EQ(events, g_events);
        EXPECT_EQ(lines, Traced(capture));
        // Removed by hand, the entry goes; the package engine removes its own.
        if (c.installed) {
            EXPECT_EQ(c.engineRuns, registry.KeyExists(kUninstall + L"\\{Ferrolux}"));
        }
    }
}

TEST_F(InitInstanceTest, KeepsTheInstalledVersionWithoutAPackageToReplaceIt) {
    struct Case {
        const char* name;
        // When false, neither the file nor its data folder is made, which differs from the row
        // with an empty file.
        bool present;
        std::string content; // of data\409.msi
    };
    // A copy of the kit cut short still begins with the compound file's
    // signature, and so does its first sector.
    const std::string whole = WholePackage();
    // This piece keeps the whole signature, so looking at the first bytes alone would accept it;
    // the refusal has to come from a further check.
    const std::string cut = whole.substr(0, 1024);
    const Case cases[] = {
        {"missing", false, ""},
        {"empty", true, ""},
        {"text", true, "not a real package"},
        {"its first kilobyte", true, cut},
        {"the signature but its last byte", true, "\xD0\xCF\x11\xE0\xA1\xB1\x1A"},
    };
    // Makes sure the cut copy really begins with the full eight-byte signature; otherwise its row
    // would be refused for the same reason as the text file.
    ASSERT_EQ(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), cut.substr(0, 8));
    for (const Case& c : cases) {
        // One version for each kind of removal, by hand and by the engine, so both are shown to be
        // held back.
        for (const wchar_t* installed : {L"2.0.3", L"2.0.4"}) {
            SCOPED_TRACE(std::string(c.name) + ", installed " +
                         std::string(installed, installed + wcslen(installed)));
            RegistryOverride registry;
            Install(registry, installed);
            FakeDevices devices({});
            KitFolder kit;
            if (c.present)
                kit.WritePackage(c.content);
            g_events.clear();
            DebugCapture capture;

            EXPECT_EQ(0, RunSetup(L"Setup.exe /qn"));

            // No close request, no termination, no removal; the open as ever.
            EXPECT_EQ(
                (std::vector<std::wstring>{L"open owner none verb [open] file [" + kit.package() +
                                           L"] parameters [/qn] folder null show 5"}),
                g_events);
            EXPECT_EQ(
                (std::vector<std::wstring>{
                    L"Start MSIStarter\n", L"Need to remove previous version\n",
                    L"Installed version kept: " + kit.package() + L" is missing or not a package\n",
                    L"Install new version\n", L"Try to launch " + kit.package() + L"\n"}),
                Traced(capture));
            // The entry must outlive the refused removal, as it is what names the installed
            // version to a later run.
            EXPECT_TRUE(registry.KeyExists(kUninstall + L"\\{Ferrolux}"));
        }
    }
}

// A folder or a device by the package's name is never opened: it would open
// as what it is, and the run would pass for an installation.
TEST_F(InitInstanceTest, APackageThatIsNotAFileIsNeverOpened) {
    // The cast gives all three elements one type, which the braced list needs. The null row shows
    // that the refusal does not depend on an earlier version.
    for (const wchar_t* installed : {L"2.0.3", L"2.0.4", static_cast<const wchar_t*>(nullptr)}) {
        SCOPED_TRACE(installed ? installed : L"no earlier version");
        RegistryOverride registry;
        if (installed)
            Install(registry, installed);
        FakeDevices devices({});
        KitFolder kit;
        kit.MakePackageAFolder();
        g_events.clear();
        DebugCapture capture;

        EXPECT_EQ(0, RunSetup(L"Setup.exe /qn"));

        // Even the open is missing here, whereas a package that is absent or damaged is still
        // handed to the shell.
        EXPECT_EQ(std::vector<std::wstring>{}, g_events);
        EXPECT_EQ((std::vector<std::wstring>{
                      L"Start MSIStarter\n",
                      kit.package() + L" is not a file: nothing is removed or opened\n"}),
                  Traced(capture));
        if (installed) {
            EXPECT_TRUE(registry.KeyExists(kUninstall + L"\\{Ferrolux}"));
        }
    }
}

// ---- Where the system offers the redirection trust mitigation ----

bool g_policyOffered;
decltype(&::GetProcAddress) g_realProcAddress;

// The flags are read only when both policy and size are the expected ones. Otherwise "?" is
// logged, so a wrong call fails the comparison without reading data of unknown size.
BOOL WINAPI NotePolicy(PROCESS_MITIGATION_POLICY policy, PVOID data, SIZE_T size) {
    std::wstring flags = L"?";
    if (policy == ProcessRedirectionTrustPolicy && size == sizeof(DWORD))
        flags = std::to_wstring(*static_cast<const DWORD*>(data));
    g_events.push_back(L"mitigation policy " + std::to_wstring(policy) + L" size " +
                       std::to_wstring(size) + L" flags " + flags);
    return TRUE;
}

// Answers only for the mitigation function, with the recorder or with null as on a system that
// lacks it. An ordinal arrives as a small number in place of a pointer, and strcmp would read from
// that address.
FARPROC WINAPI OfferPolicy(HMODULE module, LPCSTR name) {
    // Ordinals are not names.
    if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF &&
        strcmp(name, "SetProcessMitigationPolicy") == 0)
        return g_policyOffered ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(NotePolicy))
                               : nullptr;
    return g_realProcAddress(module, name);
}

TEST_F(InitInstanceTest, OptsIntoRedirectionTrustFirstWhereTheSystemOffersIt) {
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "offered (Windows 8 and later)" : "absent (XP, 7)");
        RegistryOverride registry;
        FakeDevices devices({});
        g_events.clear();
        g_policyOffered = offered;
        // Made anew in each round and undone at its end, so the next round's original is the real
        // function and not OfferPolicy.
        ImportSwap lookup(KIT_SLOT(GetProcAddress), OfferPolicy);
        g_realProcAddress = lookup.original();
        DebugCapture capture;

        EXPECT_EQ(0, RunSetup(L"Setup.exe"));

        // The policy call, where offered, must come before any other recorded event, so it goes in
        // first.
        std::vector<std::wstring> events;
        if (offered)
            events.push_back(L"mitigation policy " +
                             std::to_wstring(ProcessRedirectionTrustPolicy) + L" size " +
                             std::to_wstring(sizeof(PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY)) +
                             L" flags 1"); // enforced, not only audited
        // A command line without switches gives an empty parameter text, not null.
        events.push_back(L"open owner none verb [open] file [" + package_ +
                         L"] parameters [] folder null show 5");
        EXPECT_EQ(events, g_events);
        EXPECT_EQ((std::vector<std::wstring>{L"Start MSIStarter\n", L"Install new version\n",
                                             L"Try to launch " + package_ + L"\n"}),
                  Traced(capture));
    }
}

TEST_F(InitInstanceTest, ASetupPathNotReadWholeLeavesEverythingAlone) {
    // Setup lies in a folder of a very long name inside C:\Kit: cut, its
    // path would name C:\Kit, and the package there would be opened. Not
    // read at all (length 0), it would leave "\data\409.msi" on the current
    // drive.
    // Wine 8 names a program on a share "UNC\server\share\Setup.exe", which
    // would be taken relative to the current folder: its folder is unknown too.
    const std::wstring kit = L"C:\\Kit\\";
    // These are 19 characters and "\Setup.exe" adds 10, so the length 29 in the list below stands
    // for the share case.
    const std::wstring share = L"UNC\\KITSERVER\\SHARE";
    for (const size_t length :
         {size_t{0}, size_t{1023}, size_t{1024}, size_t{1500}, share.size() + 10}) {
        for (const wchar_t* installed : {L"2.0.3", L"2.0.4"}) {
            SCOPED_TRACE(std::to_wstring(length) + L" characters, installed " + installed);
            RegistryOverride registry;
            Install(registry, installed);
            FakeDevices devices({});
            g_events.clear();
            // The folder is filled up so that the whole path has the wanted length. For 1023: 7
            // characters of "C:\Kit\", 1006 times k and 10 of "\Setup.exe".
            const std::wstring folder =
                length == 0 ? L""
                            : (length == share.size() + 10
                                   ? share
                                   : kit + std::wstring(length - kit.size() - 10, L'k'));
            g_modulePath = length == 0 ? L"" : folder + L"\\Setup.exe";
            ImportSwap modulePath(KIT_SLOT(GetModuleFileNameW), LongModulePath);
            g_realModulePath = modulePath.original();
            DebugCapture capture;

            EXPECT_EQ(0, RunSetup(L"Setup.exe /qn"));

            const std::vector<std::wstring> lines = Traced(capture);
            // Only 1023 gets in here: 0 is a failed read, 1024 and 1500 do not fit with a
            // terminator, and 29 is the share.
            if (length != 0 && length < 1024 && folder != share) {
                // It fits: the run goes as ever, with the package beside it.
                ASSERT_FALSE(g_events.empty());
                EXPECT_EQ(L"open owner none verb [open] file [" + folder +
                              L"\\data\\409.msi] parameters [/qn] folder null show 5",
                          g_events.back());
                continue;
            }
            EXPECT_EQ((std::vector<std::wstring>{
                          L"Start MSIStarter\n",
                          L"Own path not read whole into its 1024-character buffer: the Setup "
                          L"folder is unknown, nothing is removed or opened\n"}),
                      lines);
            // The text after << is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(g_events.empty()) << g_events.front();
            EXPECT_TRUE(registry.KeyExists(kUninstall + L"\\{Ferrolux}"));
        }
    }
}

TEST_F(InitInstanceTest, TheCloseMessageIsRegistered) {
    // Windows gives the same number for the same name throughout a session, so a changed letter in
    // this name would give a message the running program does not know.
    EXPECT_EQ(RegisterWindowMessageW(L"Global\\OrvaneFerroluxAppCloseEvent"), CloseMessage());
    // Zero means that registering failed; without this check, two failures would compare as equal
    // above.
    EXPECT_NE(0u, CloseMessage());
}

} // namespace
