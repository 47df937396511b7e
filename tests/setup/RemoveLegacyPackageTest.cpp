// Removal of a script-installed version: real shortcuts and files in a
// private programs folder, the machine's registry under the override, the
// system version and the task scheduler through seams.
#include "setup/RemoveLegacyPackage.h"

#include "tests/support/DebugCapture.h"
#include "tests/support/FakeTaskScheduler.h"
#include "tests/support/ImportSlot.h"
#include "tests/support/RegistryOverride.h"
#include "tests/support/Shortcut.h"
#include "tests/support/TempFolder.h"

#include <shlobj.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

KIT_IMPORT_SLOT(SHGetFolderPathW);
KIT_IMPORT_SLOT(GetVersionExW);
KIT_IMPORT_SLOT(CoCreateInstance);
KIT_IMPORT_SLOT(CoInitialize);
KIT_IMPORT_SLOT(CoUninitialize);

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::wstring kPrefix = L"<FerroluxApp><MSIstarter> ";
const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kEntry = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Legacy}";
const wchar_t* const kRunValues[] = {L"Orvane Ferrolux", L"Ferrolux", L"FerroluxAppTray",
                                     L"Another Program"};

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ---- Seams: the programs folder, the system version, the shell link object ----

std::wstring g_programs;        // empty: the query fails
std::wstring g_programsQueried; // how it was asked for
DWORD g_major;                  // 0: the version query fails
HRESULT g_initialization;       // S_OK: CoInitialize is carried out
HRESULT g_linkCreation;         // S_OK: the shell link object is created
IUnknown* g_storedLink;         // handed out instead of the shell's link object
DWORD g_testThread;
int g_uninitializations; // on the test's thread
decltype(&::CoCreateInstance) g_otherClasses;
decltype(&::CoInitialize) g_initialize;
decltype(&::CoUninitialize) g_uninitialize;

HRESULT WINAPI FakeFolderPath(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) {
    g_programsQueried = L"owner " + std::to_wstring(owner != nullptr) + L" folder " +
                        std::to_wstring(folder) + L" token " + std::to_wstring(token != nullptr) +
                        L" flags " + std::to_wstring(flags);
    if (g_programs.empty())
        return E_FAIL;
    wcsncpy(path, g_programs.c_str(), MAX_PATH - 1);
    return S_OK;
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

// Shell links come from the shell (or the stored link); every other class
// from what the slot held before, such as the fake scheduler.
HRESULT WINAPI FakeCreate(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                          LPVOID* object) {
    if (!IsEqualCLSID(clsid, CLSID_ShellLink))
        return g_otherClasses(clsid, outer, context, iid, object);
    *object = nullptr;
    if (g_linkCreation != S_OK)
        return g_linkCreation;
    if (context != CLSCTX_INPROC_SERVER)
        return E_INVALIDARG;
    if (g_storedLink)
        return g_storedLink->QueryInterface(iid, object);
    static const auto shellCreate =
        reinterpret_cast<decltype(&::CoCreateInstance)>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"ole32.dll"), "CoCreateInstance")));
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
        wcsncpy(path, target_.c_str(), capacity - 1);
        path[capacity - 1] = L'\0';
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
        g_programsQueried.clear();
        g_major = 6;
        g_initialization = S_OK;
        g_linkCreation = S_OK;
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
    // Nothing of the installation was touched, only the entry is gone.
    void ExpectInstallationKeptEntryGone() const {
        EXPECT_TRUE(Exists(install + L"\\Drivers\\charger.sys"));
        EXPECT_EQ(4u, RunValuesLeft().size());
        EXPECT_FALSE(scheduler.WasCalled(L"CoCreateInstance")) << "the scheduler was asked for";
        EXPECT_FALSE(registry.KeyExists(kEntry));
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
        EXPECT_EQ(1, g_uninitializations);
        // The all-users programs folder, not created when missing.
        EXPECT_EQ(L"owner 0 folder " + std::to_wstring(CSIDL_COMMON_PROGRAMS) + L" token 0 flags 0",
                  g_programsQueried);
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

TEST(RemoveLegacyPackage, AnUnreadableShortcutIsDeletedWithTheEntryAndNothingElse) {
    const struct {
        const char* what;
        HRESULT initialization;
        HRESULT linkCreation;
        int uninitializations;
    } cases[] = {
        {"garbage in the file", S_OK, S_OK, 1},
        {"no link object", S_OK, E_OUTOFMEMORY, 1},
        // A thread without COM may still reach the process's multithreaded
        // apartment, so the link object is refused here as well.
        {"COM not initialised", E_OUTOFMEMORY, CO_E_NOTINITIALIZED, 0},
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
        EXPECT_FALSE(Exists(machine.Shortcut(L"Ferrolux.lnk")));
        machine.ExpectInstallationKeptEntryGone();
        EXPECT_EQ(c.uninitializations, g_uninitializations);
    }
}

TEST(RemoveLegacyPackage, ReadsTheStoredTargetAndRemovesNoFolderItDoesNotName) {
    const struct {
        const wchar_t* target;
        std::vector<std::wstring> refusals;
    } cases[] = {
        // Expanded, the variable would name the installation folder; as
        // stored it names no folder at all.
        {L"%KIT_LEGACY_FOLDER%\\FerroluxApp.exe", {}},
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

TEST(RemoveLegacyPackage, ATargetThatFillsItsBufferCountsAsUnreadable) {
    // The target lies in a subfolder whose name is so long that the buffer
    // cuts it: the folder part of the cut target would be the folder above,
    // here the one holding the driver.
    for (const size_t length : {1022u, 1023u, 1100u}) {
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
        if (!c.programsKnown)
            g_programs.clear();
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
        machine.ExpectInstallationKeptEntryGone();
        if (c.programsTooLong) {
            EXPECT_TRUE(Exists(cutShortcut));
        }
    }
}

} // namespace
