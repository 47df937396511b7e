// Removal of a script-installed version: real shortcuts and files in a
// private programs folder, the machine's registry under the override, the
// system version and the task scheduler through seams.
#include "setup/RemoveLegacyPackage.h"

#include "tests/support/DebugCapture.h"
#include "tests/support/FakeTaskScheduler.h"
#include "tests/support/LinuxLink.h"
#include "tests/support/ImportSlot.h"
#include "tests/support/RegistryOverride.h"
#include "tests/support/ScratchDrive.h"
#include "tests/support/Shortcut.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WindowsRealPaths.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

KIT_IMPORT_SLOT(SHGetFolderPathW);
KIT_IMPORT_SLOT(GetVersionExW);
KIT_IMPORT_SLOT(CoCreateInstance);
KIT_IMPORT_SLOT(CoInitialize);
KIT_IMPORT_SLOT(CoUninitialize);
KIT_IMPORT_SLOT(GetModuleFileNameW);
KIT_IMPORT_SLOT(GetDriveTypeW);
KIT_IMPORT_SLOT(FindFirstFileW);
KIT_IMPORT_SLOT(SHDeleteValueW);

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::wstring kPrefix = L"<FerroluxApp><MSIstarter> ";
const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
const std::wstring kEntry = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Legacy}";
const wchar_t* const kRunValues[] = {L"Orvane Ferrolux", L"Ferrolux", L"FerroluxAppTray",
                                     L"Another Program"};

const CLSID kKnownFolderManager = {
    0x4df0c730, 0xdf9d, 0x4ae3, {0x91, 0x53, 0xaa, 0x6b, 0x82, 0xe9, 0x79, 0x5a}};

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ---- Seams: the programs folder, the system version, the shell link object ----

std::wstring g_programs;                    // all-users programs; empty: the query fails
bool g_programsUnverified;                  // given only when asked for without the check
std::map<int, std::wstring> g_shell;        // the other shell folders; empty ones fail
decltype(&::SHGetFolderPathW) g_folderPath; // the system's, for the shell folders not given
std::wstring g_programsQueried;             // how the first folder was asked for
std::wstring g_setupPath;                   // given as Setup's path when not empty
UINT g_driveType;                           // given for Q:\ when not 0
DWORD g_major;                              // 0: the version query fails
HRESULT g_initialization;                   // S_OK: CoInitialize is carried out
HRESULT g_linkCreation;                     // S_OK: the shell link object is created
HRESULT g_schedulerCreation;                // S_OK: the task scheduler is created
const wchar_t* g_deniedRunValue;            // a Run value whose deletion is denied
IUnknown* g_storedLink;                     // handed out instead of the shell's link object
DWORD g_testThread;
int g_uninitializations; // on the test's thread
decltype(&::CoCreateInstance) g_otherClasses;
decltype(&::CoInitialize) g_initialize;
decltype(&::CoUninitialize) g_uninitialize;
decltype(&::GetModuleFileNameW) g_moduleFileName;
decltype(&::GetDriveTypeW) g_driveTypeOf;
decltype(&::SHDeleteValueW) g_deleteValue;

HRESULT WINAPI FakeFolderPath(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) {
    if (g_programsQueried.empty())
        g_programsQueried = L"owner " + std::to_wstring(owner != nullptr) + L" folder " +
                            std::to_wstring(folder) + L" token " +
                            std::to_wstring(token != nullptr) + L" flags " + std::to_wstring(flags);
    const int id = folder & ~CSIDL_FLAG_MASK;
    const auto other = g_shell.find(id);
    if (id != CSIDL_COMMON_PROGRAMS && other == g_shell.end())
        return g_folderPath(owner, folder, token, flags, path);
    const std::wstring given = id == CSIDL_COMMON_PROGRAMS ? g_programs : other->second;
    // As the shell does, a folder that does not exist is given only when
    // asked for without the check.
    if (given.empty() ||
        (!(folder & CSIDL_FLAG_DONT_VERIFY) && (!Exists(given) || g_programsUnverified)))
        return E_FAIL;
    wcsncpy(path, given.c_str(), MAX_PATH - 1);
    return S_OK;
}

// The program's own path as GetModuleFileNameW gives it, cut to the buffer
// (and then without a terminator, as before Vista) when it does not fit.
DWORD WINAPI FakeModulePath(HMODULE module, LPWSTR path, DWORD capacity) {
    if (module != nullptr || g_setupPath.empty())
        return g_moduleFileName(module, path, capacity);
    const DWORD length = static_cast<DWORD>(std::min<size_t>(g_setupPath.size(), capacity));
    wmemcpy(path, g_setupPath.c_str(), length);
    if (length < capacity)
        path[length] = L'\0';
    return length;
}

UINT WINAPI FakeDriveType(LPCWSTR root) {
    if (g_driveType != 0 && root != nullptr && _wcsicmp(root, L"Q:\\") == 0)
        return g_driveType;
    return g_driveTypeOf(root);
}

DWORD WINAPI FakeDeleteValue(HKEY key, LPCWSTR subkey, LPCWSTR value) {
    if (g_deniedRunValue && value && wcscmp(value, g_deniedRunValue) == 0)
        return ERROR_ACCESS_DENIED;
    return g_deleteValue(key, subkey, value);
}

BOOL WINAPI FakeVersion(LPOSVERSIONINFOW info) {
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->dwMajorVersion = g_major;
    return g_major != 0;
}

HRESULT WINAPI FakeInitialize(LPVOID reserved) {
    if (g_initialization != S_OK)
        return g_initialization;
    return g_initialize(reserved);
}

void WINAPI CountUninitialize() {
    if (GetCurrentThreadId() == g_testThread)
        ++g_uninitializations;
    g_uninitialize();
}

// Shell links come from the shell (or the stored link), the known-folder
// manager from the shell; every other class from what the slot held before,
// such as the fake scheduler.
HRESULT WINAPI FakeCreate(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                          LPVOID* object) {
    static const auto shellCreate =
        reinterpret_cast<decltype(&::CoCreateInstance)>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"ole32.dll"), "CoCreateInstance")));
    if (IsEqualCLSID(clsid, kKnownFolderManager))
        return shellCreate(clsid, outer, context, iid, object);
    if (IsEqualCLSID(clsid, CLSID_TaskScheduler) && g_schedulerCreation != S_OK) {
        *object = nullptr;
        return g_schedulerCreation;
    }
    if (!IsEqualCLSID(clsid, CLSID_ShellLink))
        return g_otherClasses(clsid, outer, context, iid, object);
    *object = nullptr;
    if (g_linkCreation != S_OK)
        return g_linkCreation;
    if (context != CLSCTX_INPROC_SERVER)
        return E_INVALIDARG;
    if (g_storedLink)
        return g_storedLink->QueryInterface(iid, object);
    return shellCreate(clsid, outer, context, iid, object);
}

// A shell link that holds a target path the shell itself would not store as
// given (it expands and completes paths when one is set), and notes how it
// is read.
class StoredLink : public IShellLinkW, public IPersistFile {
  public:
    explicit StoredLink(std::wstring target) : target_(std::move(target)) {}

    std::vector<std::wstring> calls;
    ULONG references = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellLinkW))
            *object = static_cast<IShellLinkW*>(this);
        else if (IsEqualIID(iid, IID_IPersistFile))
            *object = static_cast<IPersistFile*>(this);
        else
            return *object = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR file, DWORD mode) override {
        calls.push_back(L"Load " + std::wstring(file) + L" mode " + std::to_wstring(mode));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPath(LPWSTR path, int capacity, WIN32_FIND_DATAW* data,
                                      DWORD flags) override {
        calls.push_back(L"GetPath capacity " + std::to_wstring(capacity) + L" data " +
                        std::to_wstring(data != nullptr) + L" flags " + std::to_wstring(flags));
        // A target that does not fit fills the buffer without a terminator.
        const size_t length = std::min<size_t>(target_.size(), capacity);
        wmemcpy(path, target_.c_str(), length);
        if (length < static_cast<size_t>(capacity))
            path[length] = L'\0';
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR, int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR) override { return E_NOTIMPL; }

  private:
    std::wstring target_;
};

// A machine with a script-installed Ferrolux: its folder, its Run values and
// its uninstall entry, a private all-users programs folder, and the seams.
class LegacyMachine {
  public:
    LegacyMachine() {
        g_programs = programs;
        g_programsUnverified = false;
        g_shell.clear();
        g_folderPath = folder_.original();
        g_programsQueried.clear();
        g_setupPath.clear();
        g_driveType = 0;
        g_moduleFileName = modulePath_.original();
        g_driveTypeOf = driveType_.original();
        g_major = 6;
        g_initialization = S_OK;
        g_linkCreation = S_OK;
        g_schedulerCreation = S_OK;
        g_deniedRunValue = nullptr;
        g_deleteValue = deleteValue_.original();
        g_storedLink = nullptr;
        g_testThread = GetCurrentThreadId();
        g_uninitializations = 0;
        g_otherClasses = create_.original();
        g_initialize = initialize_.original();
        g_uninitialize = uninitialize_.original();

        temp.WriteFile(L"Programs\\Orvane Utility\\Readme.txt", "stays");
        temp.WriteFile(L"Orvane\\Ferrolux\\FerroluxApp.exe", "tray");
        temp.WriteFile(L"Orvane\\Ferrolux\\Drivers\\charger.sys", "driver");
        SetFileAttributesW((install + L"\\Drivers\\charger.sys").c_str(), FILE_ATTRIBUTE_READONLY);
        for (const wchar_t* name : kRunValues)
            registry.SetString(kRun, name, L"C:\\somewhere\\program.exe");
        registry.SetString(kEntry, L"DisplayName", L"Orvane Ferrolux");
        // Where the removal finds the machine's protected folders.
        registry.CopyFromMachine(kCurrentVersion, L"ProgramFilesDir");
        registry.CopyFromMachine(kCurrentVersion, L"CommonFilesDir");
        registry.CopyFromMachine(kProfileList, L"ProfilesDirectory");
        registry.SetString(kEntry + L"\\Details", L"Kept", L"below the entry");
    }

    std::wstring Shortcut(const std::wstring& name) const {
        return programs + L"\\Orvane Utility\\" + name;
    }
    std::wstring SearchLine() const {
        return L"szLnk = " + programs + L"\\Orvane Utility\\Ferrolux.Lnk\n";
    }
    std::vector<std::wstring> FoundLines(const std::wstring& stored) const {
        return {SearchLine(), L"szLnk after FindFirstFile = " + Shortcut(stored) + L"\n"};
    }
    std::vector<std::wstring> Traced() const { return WithoutPrefix(capture.lines(), kPrefix); }
    std::vector<std::wstring> RunValuesLeft() const {
        std::vector<std::wstring> left;
        for (const wchar_t* name : kRunValues)
            if (registry.ValueExists(kRun, name))
                left.push_back(name);
        return left;
    }
    // Nothing of the installation was touched; the entry is gone unless kept.
    void ExpectInstallationKept(bool entryKept = false) const {
        EXPECT_TRUE(Exists(install + L"\\Drivers\\charger.sys"));
        EXPECT_EQ(4u, RunValuesLeft().size());
        EXPECT_FALSE(scheduler.WasCalled(L"CoCreateInstance")) << "the scheduler was asked for";
        EXPECT_EQ(entryKept, registry.KeyExists(kEntry));
    }

    TempFolder temp;
    const std::wstring programs = temp / L"Programs";
    const std::wstring install = temp / L"Orvane\\Ferrolux";
    RegistryOverride registry;
    FakeTaskScheduler scheduler;
    DebugCapture capture;

  private:
    ImportSwap<decltype(&::SHGetFolderPathW)> folder_{KIT_SLOT(SHGetFolderPathW), FakeFolderPath};
    ImportSwap<decltype(&::GetVersionExW)> version_{KIT_SLOT(GetVersionExW), FakeVersion};
    // After the scheduler's swaps, so that they are passed on to.
    ImportSwap<decltype(&::CoCreateInstance)> create_{KIT_SLOT(CoCreateInstance), FakeCreate};
    ImportSwap<decltype(&::CoInitialize)> initialize_{KIT_SLOT(CoInitialize), FakeInitialize};
    ImportSwap<decltype(&::CoUninitialize)> uninitialize_{KIT_SLOT(CoUninitialize),
                                                          CountUninitialize};
    ImportSwap<decltype(&::GetModuleFileNameW)> modulePath_{KIT_SLOT(GetModuleFileNameW),
                                                            FakeModulePath};
    ImportSwap<decltype(&::GetDriveTypeW)> driveType_{KIT_SLOT(GetDriveTypeW), FakeDriveType};
    ImportSwap<decltype(&::SHDeleteValueW)> deleteValue_{KIT_SLOT(SHDeleteValueW), FakeDeleteValue};
};

TEST(RemoveLegacyPackage, RemovesTheFolderTheShortcutPointsIntoItsStartEntriesShortcutAndEntry) {
    const struct {
        const char* system;
        DWORD major;
        std::vector<std::wstring> runValuesLeft;
        std::vector<std::wstring> taskDeletions;
    } cases[] = {
        {"Vista and later",
         6,
         {L"Orvane Ferrolux", L"Ferrolux", L"Another Program"},
         {L"ITaskFolder::DeleteTask(Ferrolux, 0)"}},
        {"before Vista", 5, {L"Another Program"}, {}},
        {"version unknown", 0, {L"Another Program"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        LegacyMachine machine;
        g_major = c.major;
        WriteShortcut(machine.Shortcut(L"Ferrolux.lnk"), machine.install + L"\\FerroluxApp.exe");
        g_uninitializations = 0;

        RemoveLegacyPackage(kEntry.c_str());

        EXPECT_EQ(machine.FoundLines(L"Ferrolux.lnk"), machine.Traced());
        EXPECT_FALSE(Exists(machine.install));
        EXPECT_TRUE(Exists(machine.temp / L"Orvane"));
        EXPECT_FALSE(Exists(machine.Shortcut(L"Ferrolux.lnk")));
        EXPECT_TRUE(Exists(machine.Shortcut(L"Readme.txt"))); // the shortcut's folder stays
        EXPECT_EQ(c.runValuesLeft, machine.RunValuesLeft());
        EXPECT_EQ(c.taskDeletions, machine.scheduler.CallsOf(L"ITaskFolder::DeleteTask"));
        EXPECT_FALSE(machine.registry.KeyExists(kEntry));
        // The removal's apartment, and the one the guard sets up for the
        // known-folder manager within it.
        EXPECT_EQ(1 + (c.major >= 6), g_uninitializations);
        // The all-users programs folder, not created when missing.
        EXPECT_EQ(L"owner 0 folder " + std::to_wstring(CSIDL_COMMON_PROGRAMS) + L" token 0 flags 0",
                  g_programsQueried);
    }
}

// An entry of the folder that cannot be removed keeps the way to the rest:
// the tray program, the shortcut and the uninstall entry stay, and the next
// run, once the file is let go, removes it all.
TEST(RemoveLegacyPackage, WhileEntriesOfTheFolderAreLeftTheShortcutAndTheEntryStayForTheNextRun) {
    const struct {
        const char* holder;
        DWORD share;
        unsigned left;
    } cases[] = {
        {"without delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, 3},
        {"with delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        LegacyMachine machine;
        WriteShortcut(machine.Shortcut(L"Ferrolux.lnk"), machine.install + L"\\FerroluxApp.exe");
        HANDLE held = CreateFileW((machine.install + L"\\Drivers\\charger.sys").c_str(),
                                  GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);

        RemoveLegacyPackage(kEntry.c_str());

        std::vector<std::wstring> lines = machine.FoundLines(L"Ferrolux.lnk");
        lines.push_back(std::to_wstring(c.left) + L" entries of \"" + machine.install +
                        L"\" left: the shortcut and the uninstall entry stay for the next run\n");
        EXPECT_EQ(lines, machine.Traced());
        EXPECT_TRUE(Exists(machine.install + L"\\FerroluxApp.exe"));
        EXPECT_TRUE(Exists(machine.Shortcut(L"Ferrolux.lnk")));
        EXPECT_TRUE(machine.registry.KeyExists(kEntry));
        // The start entries are gone all the same: the tray program is not
        // to start from a half-removed installation.
        EXPECT_EQ((std::vector<std::wstring>{L"Orvane Ferrolux", L"Ferrolux", L"Another Program"}),
                  machine.RunValuesLeft());

        CloseHandle(held);
        RemoveLegacyPackage(kEntry.c_str());
        EXPECT_FALSE(Exists(machine.install));
        EXPECT_FALSE(Exists(machine.Shortcut(L"Ferrolux.lnk")));
        EXPECT_FALSE(machine.registry.KeyExists(kEntry));
    }
}

// A start entry that cannot be removed would start the tray program of a
// removed installation: the shortcut and the uninstall entry stay with it
// (the folder goes), and the next run removes it and them.
TEST(RemoveLegacyPackage, AStartEntryThatIsLeftKeepsTheShortcutAndTheEntryForTheNextRun) {
    const struct {
        const char* what;
        DWORD major;
        HRESULT scheduler;
        const wchar_t* deniedRunValue;
        std::wstring left;
    } cases[] = {
        {"the scheduler cannot be created", 6, REGDB_E_CLASSNOTREG, nullptr,
         L"logon task \"Ferrolux\""},
        {"the tray program's Run value", 6, S_OK, L"FerroluxAppTray",
         L"Run value \"FerroluxAppTray\""},
        {"an older Run value before Vista", 5, S_OK, L"Ferrolux", L"Run value \"Ferrolux\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LegacyMachine machine;
        g_major = c.major;
        g_schedulerCreation = c.scheduler;
        g_deniedRunValue = c.deniedRunValue;
        WriteShortcut(machine.Shortcut(L"Ferrolux.lnk"), machine.install + L"\\FerroluxApp.exe");

        RemoveLegacyPackage(kEntry.c_str());

        std::vector<std::wstring> lines = machine.FoundLines(L"Ferrolux.lnk");
        lines.push_back(L"The " + c.left +
                        L" is left: the shortcut and the uninstall entry stay for the next run\n");
        EXPECT_EQ(lines, machine.Traced());
        EXPECT_FALSE(Exists(machine.install));
        EXPECT_TRUE(Exists(machine.Shortcut(L"Ferrolux.lnk")));
        EXPECT_TRUE(machine.registry.KeyExists(kEntry));

        g_schedulerCreation = S_OK;
        g_deniedRunValue = nullptr;
        RemoveLegacyPackage(kEntry.c_str());
        EXPECT_FALSE(Exists(machine.Shortcut(L"Ferrolux.lnk")));
        EXPECT_FALSE(machine.registry.KeyExists(kEntry));
        if (c.major >= 6) {
            EXPECT_EQ(
                (std::vector<std::wstring>{L"Orvane Ferrolux", L"Ferrolux", L"Another Program"}),
                machine.RunValuesLeft());
            EXPECT_THAT(machine.scheduler.CallsOf(L"ITaskFolder::DeleteTask"),
                        Contains(L"ITaskFolder::DeleteTask(Ferrolux, 0)"));
        } else {
            EXPECT_EQ((std::vector<std::wstring>{L"Another Program"}), machine.RunValuesLeft());
        }
    }
}

TEST(RemoveLegacyPackage, FindsTheShortcutInAnyLetterCaseAndDeletesItUnderItsStoredName) {
    LegacyMachine machine;
    WriteShortcut(machine.Shortcut(L"ferrolux.LNK"), machine.install + L"\\FerroluxApp.exe");
    RemoveLegacyPackage(kEntry.c_str());
    EXPECT_EQ(machine.FoundLines(L"ferrolux.LNK"), machine.Traced());
    EXPECT_FALSE(Exists(machine.Shortcut(L"ferrolux.LNK")));
    EXPECT_FALSE(Exists(machine.install));
}

// A shortcut that holds no target is deleted with the entry, and nothing
// else goes; one that cannot be read for want of the link object stays with
// the entry, which are all that lead to the installation.
TEST(RemoveLegacyPackage, AnUnreadableShortcutIsDeletedWithTheEntryAndNothingElse) {
    const struct {
        const char* what;
        HRESULT initialization;
        HRESULT linkCreation;
        int uninitializations;
        bool kept; // the shortcut and the entry
    } cases[] = {
        {"garbage in the file", S_OK, S_OK, 1, false},
        {"no link object", S_OK, E_OUTOFMEMORY, 1, true},
        // A thread without COM may still reach the process's multithreaded
        // apartment, so the link object is refused here as well.
        {"COM not initialised", E_OUTOFMEMORY, CO_E_NOTINITIALIZED, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LegacyMachine machine;
        if (c.linkCreation == S_OK)
            machine.temp.WriteFile(L"Programs\\Orvane Utility\\Ferrolux.lnk", "not a shortcut");
        else
            WriteShortcut(machine.Shortcut(L"Ferrolux.lnk"),
                          machine.install + L"\\FerroluxApp.exe");
        g_initialization = c.initialization;
        g_linkCreation = c.linkCreation;
        g_uninitializations = 0;

        RemoveLegacyPackage(kEntry.c_str());

        EXPECT_EQ(machine.FoundLines(L"Ferrolux.lnk"), machine.Traced());
        EXPECT_EQ(c.kept, Exists(machine.Shortcut(L"Ferrolux.lnk")));
        machine.ExpectInstallationKept(c.kept);
        EXPECT_EQ(c.uninitializations, g_uninitializations);
    }
}

TEST(RemoveLegacyPackage, ReadsTheStoredTargetAndRemovesNoFolderItDoesNotName) {
    const struct {
        const wchar_t* target;
        std::vector<std::wstring> refusals;
    } cases[] = {
        // Expanded, the variable would name the installation folder; as
        // stored it names none, and no variable is expanded for a removal.
        {L"%KIT_LEGACY_FOLDER%\\FerroluxApp.exe",
         {L"RemoveFolder, ignore \"%KIT_LEGACY_FOLDER%\" folder\n"}},
        {L"C:\\FerroluxApp.exe", {L"RemoveFolder, ignore \"C:\" folder\n"}},
        {L"FerroluxApp.exe", {L"RemoveFolder, ignore \"\" folder\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        LegacyMachine machine;
        SetEnvironmentVariableW(L"KIT_LEGACY_FOLDER", machine.install.c_str());
        StoredLink link(c.target);
        g_storedLink = static_cast<IShellLinkW*>(&link);
        machine.temp.WriteFile(L"Programs\\Orvane Utility\\Ferrolux.lnk",
                               "read by the stored link");

        RemoveLegacyPackage(kEntry.c_str());
        SetEnvironmentVariableW(L"KIT_LEGACY_FOLDER", nullptr);

        std::vector<std::wstring> lines = machine.FoundLines(L"Ferrolux.lnk");
        lines.insert(lines.end(), c.refusals.begin(), c.refusals.end());
        EXPECT_EQ(lines, machine.Traced());
        EXPECT_THAT(link.calls,
                    ElementsAre(L"Load " + machine.Shortcut(L"Ferrolux.lnk") + L" mode 0",
                                L"GetPath capacity 1024 data 0 flags 4"));
        EXPECT_EQ(0u, link.references);
        EXPECT_TRUE(Exists(machine.install + L"\\Drivers\\charger.sys"));
        // The target was read: the start entries go with the shortcut.
        EXPECT_EQ((std::vector<std::wstring>{L"Orvane Ferrolux", L"Ferrolux", L"Another Program"}),
                  machine.RunValuesLeft());
        EXPECT_FALSE(Exists(machine.Shortcut(L"Ferrolux.lnk")));
        EXPECT_FALSE(machine.registry.KeyExists(kEntry));
    }
}

// The folders a removal must never take, laid out on a scratch drive so that a
// removal that took one would empty only the test's own folder. Each holds a
// file, as do the folders above them.
const struct {
    int shellFolder; // the shell's id; 0 for those named elsewhere
    const wchar_t* folder;
} kGuardedFolders[] = {
    {CSIDL_WINDOWS, L"Sys\\Windows"},
    {CSIDL_SYSTEM, L"Sys\\System"},
    {CSIDL_SYSTEMX86, L"Sys\\SystemX86"},
    {CSIDL_PROGRAM_FILES, L"Sys\\ProgramFiles"},
    {CSIDL_PROGRAM_FILESX86, L"Sys\\ProgramFilesX86"},
    {CSIDL_PROGRAM_FILES_COMMON, L"Sys\\CommonFiles"},
    {CSIDL_PROGRAM_FILES_COMMONX86, L"Sys\\CommonFilesX86"},
    {CSIDL_COMMON_APPDATA, L"Sys\\ProgramData"},
    {CSIDL_PROFILE, L"Sys\\Profiles\\Me"},
    {CSIDL_PERSONAL, L"Sys\\Profiles\\Me\\Documents"},
    {CSIDL_LOCAL_APPDATA, L"Sys\\Profiles\\Me\\AppData\\Local"},
    {CSIDL_PROGRAMS, L"Sys\\MyPrograms"},
    {CSIDL_COMMON_DESKTOPDIRECTORY, L"Sys\\PublicDesktop"},
    {CSIDL_DESKTOPDIRECTORY, L"Sys\\MyDesktop"},
    // The machine's 64-bit Program Files folders and the profiles' root (from
    // its registry), and the folder Setup runs from.
    {0, L"Sys\\ProgramFiles64"},
    {0, L"Real\\CommonFiles64"}, // named through the link PFLink
    {0, L"Sys\\Profiles"},
    {0, L"Sys\\Kit"},
};
// Besides the tray program in each guarded folder; the other folders with
// the tray program are installations, but for those never entered.
const wchar_t* const kDriveFiles[] = {
    L"root.txt",
    L"Work\\work.txt",
    L"Work\\Deep\\deep.txt",
    L"Sys\\sys.txt",
    L"Sys\\MyPrograms\\Orvane\\app.txt",
    L"Old\\FerroluxApp.exe",
    L"Sys\\Windows\\Fonts\\Sub\\FerroluxApp.exe",
    L"Sys\\Windows\\Sysnative\\Sub\\FerroluxApp.exe",
    L"Sys\\Profiles\\alice\\Docs\\FerroluxApp.exe",
    L"Share\\Setup.exe",
    L"Sys\\FerroluxApp.exe",
    L"Real\\FerroluxApp.exe",
    L"Sys\\Windows\\Sysnative\\FerroluxApp.exe",
    L"Sys\\Windows\\Fonts\\FerroluxApp.exe",
    L"Sys\\System\\drivers\\FerroluxApp.exe",
    L"Sys\\Profiles\\alice\\FerroluxApp.exe",
    L"Sys\\Profiles\\Default\\FerroluxApp.exe",
    L"System Volume Information\\FerroluxApp.exe",
    L"$Recycle.Bin\\S-1-5-21-1\\FerroluxApp.exe",
    L"Sys\\ProgramFiles\\Orvane\\Ferrolux\\FerroluxApp.exe",
    L"Sys\\ProgramFilesX86\\Ferrolux\\FerroluxApp.exe",
    L"Sys\\ProgramFiles64\\Orvane\\FerroluxApp.exe",
    L"Sys\\Profiles\\Me\\AppData\\Local\\Ferrolux\\FerroluxApp.exe",
    L"\u00dcn\u00efc\u00f8d\u00e9 Ferrolux\\FerroluxApp.exe",
    L"Old Ferrolux Folder\\FerroluxApp.exe",
    L"Kitted\\FerroluxApp.exe",
    L"Kitted\\kit\\Setup.exe",
};

// The current folder for the lifetime of the object.
class CurrentFolder {
  public:
    explicit CurrentFolder(const std::wstring& folder) {
        GetCurrentDirectoryW(MAX_PATH, saved_);
        EXPECT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    }
    ~CurrentFolder() { SetCurrentDirectoryW(saved_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

  private:
    wchar_t saved_[MAX_PATH] = {};
};

std::wstring Replaced(std::wstring text, const std::wstring& placeholder,
                      const std::wstring& value) {
    const size_t at = text.find(placeholder);
    return at == std::wstring::npos ? text : text.replace(at, placeholder.size(), value);
}

struct RawTargetCase {
    // As stored; <programs> stands for the all-users programs folder,
    // <volume> for Q:'s volume path, <short> for Q:\Sys\ProgramFiles and
    // <shortold> for Q:\Old Ferrolux Folder by their short names.
    std::wstring target;
    std::wstring refused; // the folder in the trace line; empty: removed
    UINT driveType = 0;   // Q:'s type as the system tells it, when not 0
    bool setupPathCut = false;
    int unknownFolder = 0;         // a shell folder the system cannot tell
    std::wstring removed = L"Old"; // the folder removed, on Q:, when not refused
    // Shell folders that name folders which do not exist (on Q:).
    std::map<int, std::wstring> missingFolders = {};
    std::wstring setupPath = {}; // Setup's own path when not Q:\Sys\Kit\Setup.exe
    // The root of the profiles as the registry holds it.
    std::wstring profiles = L"%KIT_SYS%\\Profiles";
    DWORD profilesType = REG_EXPAND_SZ;
    bool xp = false; // the system tells no real path
    // Real paths as Wine names them (from the deepest drive letter above),
    // not as Windows does.
    bool wineNames = false;
};

RawTargetCase With(RawTargetCase c, void (*change)(RawTargetCase&)) {
    change(c);
    return c;
}

// The share that Setup may run from, \\KITSERVER\SHARE: Q:\Share.
const wchar_t kShareSetup[] = L"\\\\KITSERVER\\SHARE\\Setup.exe";

TEST(RemoveLegacyPackage, RemovesOnlyACanonicalLocalFolderOfItsOwnNamedByATargetToTheTrayProgram) {
    std::vector<RawTargetCase> cases = {
        // A drive's root, spelled in the ways the system takes for it.
        {L"Q:\\.\\FerroluxApp.exe", L"Q:\\."},
        {L"Q:\\..\\FerroluxApp.exe", L"Q:\\.."},
        {L"Q:\\\\FerroluxApp.exe", L"Q:\\"},
        {L"Q:\\\\\\FerroluxApp.exe", L"Q:\\\\"},
        {L"Q:/.\\FerroluxApp.exe", L"Q:/."},
        {L"\\\\?\\Q:\\FerroluxApp.exe", L"\\\\?\\Q:"},
        {L"\\\\.\\Q:\\FerroluxApp.exe", L"\\\\.\\Q:"},
        {L"\\\\localhost\\Q$\\FerroluxApp.exe", L"\\\\localhost\\Q$"},
        {L"<volume>\\FerroluxApp.exe", L"<volume>"},
        // Relative forms, taken from Setup's current folder Q:\Work\Deep.
        {L"..\\..\\FerroluxApp.exe", L"..\\.."},
        {L"\\Work\\FerroluxApp.exe", L"\\Work"},
        {L"Q:..\\FerroluxApp.exe", L"Q:.."},
        // Names the system would tidy, resolve elsewhere or expand.
        {L"Q:\\Work.\\FerroluxApp.exe", L"Q:\\Work."},
        {L"Q:\\Work \\FerroluxApp.exe", L"Q:\\Work "},
        {L"Q:\\Work/Deep\\FerroluxApp.exe", L"Q:\\Work/Deep"},
        {L"Q:\\Work\\CON\\FerroluxApp.exe", L"Q:\\Work\\CON"},
        {L"%KIT_WORK%\\FerroluxApp.exe", L"%KIT_WORK%"},
        // A drive that is not a fixed local one.
        {L"Q:\\Work\\FerroluxApp.exe", L"Q:\\Work", DRIVE_REMOTE},
        {L"Q:\\Work\\FerroluxApp.exe", L"Q:\\Work", DRIVE_REMOVABLE},
        // Not the tray program: another file, or a folder.
        {L"Q:\\Work\\Deep\\Other.exe", L"Q:\\Work\\Deep"},
        {L"Q:\\Work\\Deep", L"Q:\\Work"},
        // In or at the folders that hold the shortcuts.
        {L"<programs>\\FerroluxApp.exe", L"<programs>"},
        {L"<programs>\\Orvane Utility\\FerroluxApp.exe", L"<programs>\\Orvane Utility"},
        {L"Q:\\Sys\\MyPrograms\\Orvane\\FerroluxApp.exe", L"Q:\\Sys\\MyPrograms\\Orvane"},
        // Above the guarded folders, or one of them by its short name.
        {L"Q:\\Sys\\FerroluxApp.exe", L"Q:\\Sys"},
        {L"<short>\\FerroluxApp.exe", L"<short>"},
        // Setup cannot tell where it lies itself, nor the system where its
        // own folder lies.
        {L"Q:\\Old\\FerroluxApp.exe", L"Q:\\Old", 0, true},
        {L"Q:\\Old\\FerroluxApp.exe", L"Q:\\Old", 0, false, CSIDL_WINDOWS},
        // Inside the folders never entered, though each holds the tray program.
        {L"Q:\\Sys\\Windows\\Sysnative\\FerroluxApp.exe", L"Q:\\Sys\\Windows\\Sysnative"},
        {L"Q:\\Sys\\Windows\\Fonts\\FerroluxApp.exe", L"Q:\\Sys\\Windows\\Fonts"},
        {L"Q:\\Sys\\System\\drivers\\FerroluxApp.exe", L"Q:\\Sys\\System\\drivers"},
        {L"Q:\\Sys\\Profiles\\alice\\FerroluxApp.exe", L"Q:\\Sys\\Profiles\\alice"},
        {L"Q:\\Sys\\Profiles\\Default\\FerroluxApp.exe", L"Q:\\Sys\\Profiles\\Default"},
        {L"Q:\\System Volume Information\\FerroluxApp.exe", L"Q:\\System Volume Information"},
        {L"Q:\\$Recycle.Bin\\S-1-5-21-1\\FerroluxApp.exe", L"Q:\\$Recycle.Bin\\S-1-5-21-1"},
        // Protected folders under another name: a second drive letter for the
        // same place, and the real folder behind a link.
        {L"R:\\Sys\\ProgramFiles64\\FerroluxApp.exe", L"R:\\Sys\\ProgramFiles64"},
        {L"R:\\Sys\\FerroluxApp.exe", L"R:\\Sys"},
        {L"R:\\Sys\\Windows\\Fonts\\FerroluxApp.exe", L"R:\\Sys\\Windows\\Fonts"},
        {L"Q:\\Real\\FerroluxApp.exe", L"Q:\\Real"},
        // Not the installation: no tray program in it, or a link of its name.
        {L"Q:\\Work\\Deep\\FerroluxApp.exe", L"Q:\\Work\\Deep"},
        {L"Q:\\Linked\\FerroluxApp.exe", L"Q:\\Linked"},
        // Installations: in both Program Files folders, the user's own local
        // application data, a name beyond ASCII, a short 8.3 spelling, and
        // the program named in any letter case.
        {L"Q:\\Sys\\ProgramFiles\\Orvane\\Ferrolux\\FerroluxApp.exe", L"", 0, false, 0,
         L"Sys\\ProgramFiles\\Orvane\\Ferrolux"},
        {L"Q:\\Sys\\ProgramFilesX86\\Ferrolux\\FerroluxApp.exe", L"", 0, false, 0,
         L"Sys\\ProgramFilesX86\\Ferrolux"},
        {L"Q:\\Sys\\ProgramFiles64\\Orvane\\FerroluxApp.exe", L"", 0, false, 0,
         L"Sys\\ProgramFiles64\\Orvane"},
        {L"Q:\\Sys\\Profiles\\Me\\AppData\\Local\\Ferrolux\\FerroluxApp.exe", L"", 0, false, 0,
         L"Sys\\Profiles\\Me\\AppData\\Local\\Ferrolux"},
        {L"Q:\\\u00dcn\u00efc\u00f8d\u00e9 Ferrolux\\FerroluxApp.exe", L"", 0, false, 0,
         L"\u00dcn\u00efc\u00f8d\u00e9 Ferrolux"},
        {L"<shortold>\\FerroluxApp.exe", L"", 0, false, 0, L"Old Ferrolux Folder"},
        {L"Q:\\Old\\fERROLUXaPP.EXE", L""},
    };
    for (const auto& guarded : kGuardedFolders)
        cases.insert(cases.begin(), {std::wstring(L"Q:\\") + guarded.folder + L"\\FerroluxApp.exe",
                                     std::wstring(L"Q:\\") + guarded.folder});
    // Drive letters onto folders that are never entered: judged where they
    // really lie, which Windows tells from the volume's own letter. On
    // Windows XP, which tells no real path, such a letter refuses. S: stands
    // for a letter on the real 64-bit system folder, which a 32-bit program
    // is never told of (its own is the 32-bit one).
    const RawTargetCase onFolders[] = {
        {L"F:\\Sub\\FerroluxApp.exe", L"F:\\Sub"},
        {L"S:\\Sub\\FerroluxApp.exe", L"S:\\Sub"},
        {L"U:\\Docs\\FerroluxApp.exe", L"U:\\Docs"},
        {L"Y:\\S-1-5-21-1\\FerroluxApp.exe", L"Y:\\S-1-5-21-1"},
    };
    for (const RawTargetCase& c : onFolders) {
        cases.push_back(c);
        cases.push_back(With(c, [](RawTargetCase& xp) { xp.xp = true; }));
    }
    // Written with the folder's own drive, inside another user's profile or
    // the Windows folder, where a letter onto the profile or onto Fonts makes
    // Wine name the real path from that letter; and Setup run through a
    // letter (P:) onto the old folder's kit subfolder. Refused as written and
    // where Windows tells they lie.
    const RawTargetCase written[] = {
        {L"Q:\\Sys\\Profiles\\alice\\Docs\\FerroluxApp.exe", L"Q:\\Sys\\Profiles\\alice\\Docs"},
        {L"Q:\\Sys\\Windows\\Fonts\\Sub\\FerroluxApp.exe", L"Q:\\Sys\\Windows\\Fonts\\Sub"},
        {L"Q:\\Kitted\\FerroluxApp.exe",
         L"Q:\\Kitted",
         0,
         false,
         0,
         L"Kitted",
         {},
         L"P:\\Setup.exe"},
    };
    for (const RawTargetCase& c : written) {
        cases.push_back(c);
        cases.push_back(With(c, [](RawTargetCase& wine) { wine.wineNames = true; }));
    }
    // Where deployments run Setup: the system account, whose profile has no
    // Desktop, machines without an all-users Desktop, a share; a registry
    // value that holds variables though it is not of the expanding type.
    const RawTargetCase installed = {L"Q:\\Sys\\ProgramFiles\\Orvane\\Ferrolux\\FerroluxApp.exe",
                                     L"",
                                     0,
                                     false,
                                     0,
                                     L"Sys\\ProgramFiles\\Orvane\\Ferrolux"};
    cases.push_back(With(installed, [](RawTargetCase& c) {
        c.missingFolders = {{CSIDL_DESKTOPDIRECTORY, L"Sys\\Profiles\\Me\\Desktop"}};
    }));
    cases.push_back(With(installed, [](RawTargetCase& c) {
        c.missingFolders = {{CSIDL_COMMON_DESKTOPDIRECTORY, L"Sys\\Profiles\\Public\\Desktop"}};
    }));
    cases.push_back(With(installed, [](RawTargetCase& c) {
        const std::wstring profile = L"Sys\\Windows\\System32\\config\\systemprofile";
        c.missingFolders = {{CSIDL_PROFILE, profile},
                            {CSIDL_DESKTOPDIRECTORY, profile + L"\\Desktop"},
                            {CSIDL_PERSONAL, profile + L"\\Documents"},
                            {CSIDL_LOCAL_APPDATA, profile + L"\\AppData\\Local"}};
    }));
    cases.push_back(With(installed, [](RawTargetCase& c) { c.setupPath = kShareSetup; }));
    cases.push_back(With(installed, [](RawTargetCase& c) { c.xp = true; }));
    cases.push_back({L"Q:\\Old\\FerroluxApp.exe",
                     L"Q:\\Old",
                     0,
                     false,
                     0,
                     L"Old",
                     {},
                     L"UNC\\KITSERVER\\SHARE\\Setup.exe"});
    cases.push_back({L"Q:\\Sys\\Profiles\\alice\\FerroluxApp.exe",
                     L"Q:\\Sys\\Profiles\\alice",
                     0,
                     false,
                     0,
                     L"",
                     {},
                     {},
                     L"%KIT_SYS%\\Profiles",
                     REG_SZ});
    cases.push_back({L"Q:\\Old\\FerroluxApp.exe",
                     L"Q:\\Old",
                     0,
                     false,
                     0,
                     L"Old",
                     {},
                     {},
                     L"Sys\\Profiles",
                     REG_SZ});

    // One drive for all cases, also named R:; Common Files named through a link.
    ScratchDrive drive;
    drive.AlsoAs(L'R');
    drive.WriteFile(L"Real\\CommonFiles64\\FerroluxApp.exe", "keep");
    LinuxLink commonFiles(drive / L"Real\\CommonFiles64", drive / L"PFLink");
    drive.WriteFile(L"Work\\work.txt", "keep");
    CreateDirectoryW((drive / L"Linked").c_str(), nullptr);
    LinuxLink linkedProgram(drive / L"Work", drive / L"Linked\\FerroluxApp.exe");
    for (const wchar_t* file : kDriveFiles)
        drive.WriteFile(file, "keep");
    drive.AlsoAs(L'F', L"Sys\\Windows\\Fonts");
    drive.AlsoAs(L'S', L"Sys\\Windows\\Sysnative");
    drive.AlsoAs(L'U', L"Sys\\Profiles\\alice");
    drive.AlsoAs(L'Y', L"$Recycle.Bin");
    drive.AlsoAs(L'P', L"Kitted\\kit");
    drive.ShareAs(L"KITSERVER", L"SHARE", L"Share");
    // Right after Linux programs made the links, Wine's first identity reads
    // of the drive's folders may differ from later ones: one of the first
    // rows was then not refused in about one run of four; after a pause of
    // 3 s, in none of eight.
    Sleep(3000);
    for (const RawTargetCase& c : cases) {
        SCOPED_TRACE(
            c.target + (c.driveType ? L" drive type " + std::to_wstring(c.driveType) : L"") +
            (c.setupPathCut ? L" Setup's path cut" : L"") +
            (c.missingFolders.empty() ? L"" : L" missing " + c.missingFolders.begin()->second) +
            (c.setupPath.empty() ? L"" : L" Setup at " + c.setupPath) + L" profiles " + c.profiles +
            (c.xp ? L" on XP" : L"") + (c.wineNames ? L" Wine's names" : L""));
        LegacyMachine machine;
        std::vector<std::wstring> kept = {machine.install + L"\\Drivers\\charger.sys",
                                          machine.Shortcut(L"Readme.txt")};
        for (const wchar_t* file : kDriveFiles)
            kept.push_back(drive / file);
        for (const auto& guarded : kGuardedFolders) {
            kept.push_back(drive / guarded.folder + L"\\FerroluxApp.exe");
            if (guarded.shellFolder != 0)
                g_shell[guarded.shellFolder] = drive / guarded.folder;
        }
        if (c.unknownFolder != 0)
            g_shell[c.unknownFolder].clear();
        for (const auto& [id, folder] : c.missingFolders)
            g_shell[id] = drive / folder;
        WindowsRealPaths realPaths;
        if (!c.wineNames) {
            realPaths.Map(L"F:\\", drive / L"Sys\\Windows\\Fonts\\");
            realPaths.Map(L"S:\\", drive / L"Sys\\Windows\\Sysnative\\");
            realPaths.Map(L"U:\\", drive / L"Sys\\Profiles\\alice\\");
            realPaths.Map(L"Y:\\", drive / L"$Recycle.Bin\\");
            realPaths.Map(L"P:\\", drive / L"Kitted\\kit\\");
        }
        realPaths.Map(drive / L"Share", L"UNC\\KITSERVER\\SHARE");
        realPaths.MapDrive(L"Q:", L"\\Device\\HarddiskVolume7");
        realPaths.MapDrive(L"R:", L"\\??\\" + std::wstring(L"Q:\\"));
        realPaths.MapDrive(L"F:", L"\\??\\Q:\\Sys\\Windows\\Fonts");
        realPaths.MapDrive(L"S:", L"\\??\\Q:\\Sys\\Windows\\Sysnative");
        realPaths.MapDrive(L"U:", L"\\??\\Q:\\Sys\\Profiles\\alice");
        realPaths.MapDrive(L"Y:", L"\\??\\Q:\\$Recycle.Bin");
        realPaths.MapDrive(L"P:", L"\\??\\Q:\\Kitted\\kit");
        if (c.xp)
            realPaths.TellNone();
        for (const std::wstring& file : kept)
            if (file[0] == L'Q')
                drive.WriteFile(file.substr(3), "keep");
        machine.registry.SetString(kCurrentVersion, L"ProgramFilesDir",
                                   drive / L"Sys\\ProgramFiles64");
        machine.registry.SetString(kCurrentVersion, L"CommonFilesDir", drive / L"PFLink");
        machine.registry.SetString(kProfileList, L"ProfilesDirectory", c.profiles, c.profilesType);
        SetEnvironmentVariableW(L"KIT_SYS", (drive / L"Sys").c_str());
        SetEnvironmentVariableW(L"KIT_WORK", (drive / L"Work").c_str());
        g_setupPath = !c.setupPath.empty()
                          ? c.setupPath
                          : drive / L"Sys\\Kit\\" +
                                (c.setupPathCut ? std::wstring(1100, L'k') + L"\\" : L"") +
                                L"Setup.exe";
        g_driveType = c.driveType;

        // Wine's mount manager knows only the drives it found at its start,
        // so Q:'s volume may have no name: then one that names no volume.
        wchar_t named[MAX_PATH] = {};
        const std::wstring volume = GetVolumeNameForVolumeMountPointW(L"Q:\\", named, MAX_PATH)
                                        ? named
                                        : L"\\\\?\\Volume{0000005c-0000-0000-0000-000000000051}\\";
        wchar_t shortName[MAX_PATH] = {};
        GetShortPathNameW((drive / L"Sys\\ProgramFiles").c_str(), shortName, MAX_PATH);
        ASSERT_NE(drive / L"Sys\\ProgramFiles", shortName) << "no short name for the test";
        wchar_t shortOld[MAX_PATH] = {};
        GetShortPathNameW((drive / L"Old Ferrolux Folder").c_str(), shortOld, MAX_PATH);
        ASSERT_NE(drive / L"Old Ferrolux Folder", shortOld) << "no short name for the test";
        auto spelled = [&](const std::wstring& text) {
            return Replaced(Replaced(Replaced(Replaced(text, L"<programs>", machine.programs),
                                              L"<volume>", volume.substr(0, volume.size() - 1)),
                                     L"<shortold>", shortOld),
                            L"<short>", shortName);
        };
        WriteRawShortcut(machine.Shortcut(L"Ferrolux.lnk"), spelled(c.target));
        {
            CurrentFolder current(drive / L"Work\\Deep");
            RemoveLegacyPackage(kEntry.c_str());
        }
        SetEnvironmentVariableW(L"KIT_SYS", nullptr);
        SetEnvironmentVariableW(L"KIT_WORK", nullptr);

        // A refused folder that holds the tray program may be the
        // installation all the same: the shortcut and the entry stay for a
        // run that can tell.
        const DWORD tray = GetFileAttributesW((spelled(c.refused) + L"\\FerroluxApp.exe").c_str());
        const bool findable = !c.refused.empty() && tray != INVALID_FILE_ATTRIBUTES &&
                              !(tray & FILE_ATTRIBUTE_DIRECTORY);
        std::vector<std::wstring> lines = machine.FoundLines(L"Ferrolux.lnk");
        if (!c.refused.empty())
            lines.push_back(L"RemoveFolder, ignore \"" + spelled(c.refused) + L"\" folder\n");
        if (findable)
            lines.push_back(
                L"1 entries of \"" + spelled(c.refused) +
                L"\" left: the shortcut and the uninstall entry stay for the next run\n");
        EXPECT_EQ(lines, machine.Traced());
        const std::wstring removedFolder = drive / c.removed;
        for (const std::wstring& file : kept) {
            const bool removed = c.refused.empty() && file.compare(0, removedFolder.size() + 1,
                                                                   removedFolder + L"\\") == 0;
            EXPECT_EQ(!removed, Exists(file)) << file;
        }
        EXPECT_EQ(!c.refused.empty(), Exists(removedFolder));
        // The target was read: its start entries go all the same.
        EXPECT_EQ((std::vector<std::wstring>{L"Orvane Ferrolux", L"Ferrolux", L"Another Program"}),
                  machine.RunValuesLeft());
        EXPECT_EQ(findable, Exists(machine.Shortcut(L"Ferrolux.lnk")));
        EXPECT_EQ(findable, machine.registry.KeyExists(kEntry));
    }
}

TEST(RemoveLegacyPackage, ATargetThatFillsItsBufferCountsAsUnreadable) {
    // The target lies in a subfolder whose name is so long that the buffer
    // cuts it: the folder part of the cut target would be the folder above,
    // here the one holding the driver.
    for (const size_t length : {1022u, 1023u, 1024u, 1100u}) {
        SCOPED_TRACE(length);
        LegacyMachine machine;
        const std::wstring start = machine.install + L"\\";
        const std::wstring end = L"\\FerroluxApp.exe";
        StoredLink link(start + std::wstring(length - start.size() - end.size(), L'x') + end);
        g_storedLink = static_cast<IShellLinkW*>(&link);
        machine.temp.WriteFile(L"Programs\\Orvane Utility\\Ferrolux.lnk",
                               "read by the stored link");

        RemoveLegacyPackage(kEntry.c_str());

        EXPECT_FALSE(Exists(machine.Shortcut(L"Ferrolux.lnk")));
        EXPECT_FALSE(machine.registry.KeyExists(kEntry));
        EXPECT_TRUE(Exists(machine.install + L"\\Drivers\\charger.sys"));
        // Only a whole target is acted on: its start entries go with it.
        EXPECT_EQ(length < 1023 ? 3u : 4u, machine.RunValuesLeft().size());
    }
}

HANDLE WINAPI SearchDenied(LPCWSTR, LPWIN32_FIND_DATAW) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

// Where the programs folder cannot be given, or the shortcut cannot be looked
// for, the shortcut may be there all the same: the uninstall entry, which
// leads to it, stays with the whole installation for the next run.
TEST(RemoveLegacyPackage, AShortcutThatCannotBeLookedForKeepsTheEntry) {
    for (const bool searchFails : {false, true}) {
        SCOPED_TRACE(searchFails ? "the search fails" : "the programs folder is not given");
        LegacyMachine machine;
        WriteShortcut(machine.Shortcut(L"Ferrolux.lnk"), machine.install + L"\\FerroluxApp.exe");
        g_programsUnverified = !searchFails;
        std::unique_ptr<ImportSwap<decltype(&::FindFirstFileW)>> search;
        if (searchFails)
            search = std::make_unique<ImportSwap<decltype(&::FindFirstFileW)>>(
                KIT_SLOT(FindFirstFileW), SearchDenied);

        RemoveLegacyPackage(kEntry.c_str());
        search.reset();

        EXPECT_EQ(searchFails ? 1u : 0u, machine.Traced().size());
        EXPECT_TRUE(Exists(machine.Shortcut(L"Ferrolux.lnk")));
        machine.ExpectInstallationKept(true);
    }
}

TEST(RemoveLegacyPackage, WithoutAShortcutOnlyTheEntryGoes) {
    const struct {
        const char* what;
        bool programsKnown;
        bool programsTooLong;
        bool entryExists;
        size_t lines;
    } cases[] = {
        {"no shortcut", true, false, true, 1},
        {"no programs folder", false, false, true, 0},
        {"programs folder too long for the shortcut's path", true, true, true, 1},
        {"no uninstall entry either", true, false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LegacyMachine machine;
        // The shell gives a folder that does not exist only without the check.
        if (!c.programsKnown)
            g_programs = machine.temp / L"No Programs";
        if (!c.entryExists)
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, kEntry.c_str());
        // The shortcut's path cut to fit would name the file
        // "Orvane Utility\Ferrolux", which must not be taken for it.
        std::wstring cutShortcut;
        if (c.programsTooLong) {
            g_programs = machine.temp /
                         (L"Long" + std::wstring(235 - (machine.temp.path().size() + 5), L'p'));
            ASSERT_EQ(235u, g_programs.size());
            cutShortcut = g_programs + L"\\Orvane Utility\\Ferrolux";
            CreateDirectoryW(g_programs.c_str(), nullptr);
            CreateDirectoryW((g_programs + L"\\Orvane Utility").c_str(), nullptr);
            WriteShortcut(cutShortcut, machine.install + L"\\FerroluxApp.exe");
            ASSERT_TRUE(Exists(cutShortcut));
        }

        RemoveLegacyPackage(kEntry.c_str());

        const std::vector<std::wstring> lines = machine.Traced();
        ASSERT_EQ(c.lines, lines.size());
        if (c.lines) {
            EXPECT_EQ(0u, lines[0].find(L"szLnk = "));
        }
        machine.ExpectInstallationKept();
        if (c.programsTooLong) {
            EXPECT_TRUE(Exists(cutShortcut));
        }
    }
}

} // namespace
