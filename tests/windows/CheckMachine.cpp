/*
 * Lays out a machine for one run of Setup, waits for what that run sets going, and puts the
 * machine back. A KitFolder supplies the path that RunSetup's command line starts. Setup can end
 * before the installation it opened, so the wait goes on to its child engines and, in the longer
 * variant, to the installer as a whole. MachineRestore collects paths, keys and Run values during
 * a check and removes them in its destructor, so it has to outlive the objects still using them.
 * What survives goes into one list shared by the whole program.
 */
#include "tests/windows/CheckMachine.h"

#include "common/Scoped.h"
#include "tests/support/NamedProcess.h"
#include "tests/support/PackageEngine.h"
#include "tests/support/SetupStage.h"

#include <shlwapi.h>

#include <gtest/gtest.h>

namespace {

const wchar_t kUninstallRoot[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kProductName[] = L"Orvane Ferrolux";
// Held by the Windows Installer service while an installation runs.
const wchar_t kInstallerLock[] = L"Global\\_MSIExecute";
// Wine's shell reads the package class from HKEY_CLASSES_ROOT only.
const wchar_t kOpenCommandKey[] = L"Msi.Package\\shell\\Open\\command";

// The limits are spent one after the other: up to 200 seconds for Setup itself, then up to 180
// seconds for each engine it started.
constexpr DWORD kSetupTimeoutMs = 200000;
constexpr DWORD kInstallTimeoutMs = 180000;

// The list is built on the first call, so it exists however early a note is made.
std::vector<std::string>& LeftChanges() {
    static std::vector<std::string> changes;
    return changes;
}

// The lock exists while an installation runs; one the caller may not open
// exists too.
bool InstallerLockHeld() {
    ScopedHandle lock(OpenMutexW(SYNCHRONIZE, FALSE, kInstallerLock));
    // The last error is read only when no handle came back. ERROR_FILE_NOT_FOUND then means that
    // nobody holds the name, and the answer is false.
    return lock.valid() || GetLastError() == ERROR_ACCESS_DENIED;
}

// Waits for the package engines that Setup started (the installation it opened).
bool WaitForEnginesOf(DWORD setupPid, DWORD timeoutMs) {
    // The children are listed once; an engine that starts later is left to WaitForNoInstallation.
    for (DWORD pid : ChildProcesses(setupPid, L"msiexec.exe")) {
        ScopedHandle engine(OpenProcess(SYNCHRONIZE, FALSE, pid));
        // An engine that cannot be opened, for instance because it has just ended, is passed over.
        // The limit counts anew for each engine, so two of them may take 360 seconds at 180000.
        if (engine && WaitForSingleObject(engine.get(), timeoutMs) != WAIT_OBJECT_0)
            return false;
    }
    return true;
}

// The uninstall entry decides, not the engine's code: with 3010 (done, restart needed) and the
// entry gone, nothing is noted. The code serves the message alone.
void Uninstall(const wchar_t* productCode) {
    if (UninstallEntryVersion(productCode).empty())
        return;
    const long code = RunPackageEngine(std::wstring(L"/x ") + productCode + L" /qn");
    if (!UninstallEntryVersion(productCode).empty())
        NoteLeftOnMachine("the test product " + Narrow(productCode) +
                          " (its uninstallation ended with " + std::to_string(code) + ")");
}

} // namespace

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void NoteLeftOnMachine(const std::string& change) {
    LeftChanges().push_back(change);
}

const std::vector<std::string>& LeftOnMachine() {
    return LeftChanges();
}

std::string Narrow(const std::wstring& text) {
    // The length -1 makes the count include the closing null: "abc" gives 4 bytes, so the string
    // gets 3. A failed conversion gives 0 and an empty string.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(bytes > 0 ? bytes - 1 : 0, '\0');
    if (bytes > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), bytes, nullptr, nullptr);
    return narrow;
}

KitFolder::KitFolder(const wchar_t* packageVersion) {
    folder_ = temp_ / L"Ferrolux Kit";
    CreateDirectoryW(folder_.c_str(), nullptr);
    CreateDirectoryW((folder_ + L"\\data").c_str(), nullptr);
    // A constructor cannot use ASSERT_, which returns a value-less return from its function, so a
    // failed copy is recorded and construction goes on. Callers that depend on the kit see the
    // failure in the test's state.
    EXPECT_TRUE(CopyFileW(DistProgram(L"Setup.exe").c_str(), setup().c_str(), FALSE))
        << "cannot copy Setup.exe, error " << GetLastError();
    EXPECT_TRUE(CopyFileW(FixturePackage(packageVersion).c_str(), package().c_str(), FALSE))
        << "cannot copy the package, error " << GetLastError();
    if (!UnderWine())
        return;
    // Two links of one chain: the extension names the class, and the class holds the open command.
    // Either alone would not lead from a package to this command.
    extension_ =
        std::make_unique<RegistryValueChange>(HKEY_CLASSES_ROOT, L".msi", nullptr, L"Msi.Package");
    openCommand_ = std::make_unique<RegistryValueChange>(HKEY_CLASSES_ROOT, kOpenCommandKey,
                                                         nullptr, kEngineOpenCommand);
}

bool WaitForNoInstallation(DWORD timeoutMs) {
    if (UnderWine())
        return WaitUntilNoProcessNamed(L"msiexec.exe", timeoutMs);
    // The lock is tested before the limit, so a timeout of 0 still succeeds on an idle machine.
    // With 1000 it is tested at 0, 500 and 1000 before giving up.
    for (DWORD waited = 0; InstallerLockHeld(); waited += 500) {
        if (waited >= timeoutMs)
            return false;
        Sleep(500);
    }
    return true;
}

ProgramRun RunSetup(const std::wstring& commandLine) {
    ProgramRun run = RunProgram(commandLine, -1, kSetupTimeoutMs);
    EXPECT_TRUE(run.result.started) << "Setup did not start, error " << run.result.error;
    EXPECT_FALSE(run.result.timedOut) << "Setup did not end within its time";
    EXPECT_EQ(0u, run.result.exitCode) << "Setup's exit code";
    // The engines are looked up by the process id of a Setup that has already ended.
    EXPECT_TRUE(WaitForEnginesOf(run.result.processId, kInstallTimeoutMs))
        << "the installation Setup opened did not end within its time";
    return run;
}

ProgramRun RunSetupAndWaitForInstallation(const std::wstring& commandLine) {
    ProgramRun run = RunSetup(commandLine);
    // This wait covers the whole machine, including work of the installer service that is no child
    // of Setup.
    EXPECT_TRUE(WaitForNoInstallation(kInstallTimeoutMs)) << "an installation is still running";
    return run;
}

bool WaitForNewProduct(DWORD timeoutMs) {
    // The version can be listed while the installation is still finishing, hence the second wait
    // below. Each wait gets the full timeout, so the call may take twice that long.
    for (DWORD waited = 0; NewProductVersion() != L"2.1.0"; waited += 500) {
        if (waited >= timeoutMs)
            return false;
        Sleep(500);
    }
    return WaitForNoInstallation(timeoutMs);
}

std::wstring EarlierProductVersion() {
    return UninstallEntryVersion(kEarlierProductCode);
}

std::wstring NewProductVersion() {
    return UninstallEntryVersion(kNewProductCode);
}

void InstallEarlierProduct() {
    // A failed ASSERT_ leaves this function but not its caller, which has to ask HasFailure before
    // relying on 2.0.4.
    ASSERT_EQ(0, RunPackageEngine(L"/i " + Quoted(FixturePackage(L"2.0.4")) + L" /qn"))
        << "the package engine did not install 2.0.4";
    ASSERT_EQ(L"2.0.4", EarlierProductVersion());
}

MachineRestore::~MachineRestore() {
    // Comes first because an engine started during another installation gives up with 1618 and
    // would leave the product in place.
    WaitForNoInstallation(kInstallTimeoutMs);
    Uninstall(kNewProductCode);
    Uninstall(kEarlierProductCode);
    for (const std::wstring& name : runValues_)
        SHDeleteValueW(HKEY_LOCAL_MACHINE, kRunKey, name.c_str());
    for (const std::wstring& key : keys_) {
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
        ScopedRegKey left;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, left.put()) ==
            ERROR_SUCCESS)
            NoteLeftOnMachine("the registry key HKLM\\" + Narrow(key));
    }
    for (const std::wstring& path : paths_) {
        // Read before they are reset below, since they choose the way of deletion.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            continue;
        // A read-only attribute would make the deletion fail.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        // A junction is removed as a link by RemoveDirectoryW, leaving its target's content alone;
        // a real folder goes with its tree.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            DeleteTree(path);
        else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            RemoveDirectoryW(path.c_str());
        else
            DeleteFileW(path.c_str());
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            NoteLeftOnMachine(Narrow(path));
    }
}

bool ProductListed() {
    ScopedRegKey root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallRoot, 0, KEY_READ, root.put()) != ERROR_SUCCESS)
        return false;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        // Set again on each turn, because RegEnumKeyExW overwrites it with the length of the name
        // it returned.
        DWORD length = 256;
        if (RegEnumKeyExW(root.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            return false;
        wchar_t displayName[256] = {};
        // Offers 510 of the 512 bytes, so the last character stays null. A longer name fails the
        // read and its entry is passed over.
        DWORD bytes = sizeof(displayName) - sizeof(wchar_t);
        if (RegGetValueW(root.get(), name, L"DisplayName", RRF_RT_REG_SZ, nullptr, displayName,
                         &bytes) == ERROR_SUCCESS &&
            _wcsicmp(displayName, kProductName) == 0)
            return true;
    }
}

bool KeyPresent(const std::wstring& path) {
    ScopedRegKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// "C:\a\b" gives "C:\a". Without a backslash, rfind finds nothing and the whole text comes back.
std::wstring Parent(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\'));
}

// restore_ is the first member, so its deletions run after tray_ and tasks_ are destroyed.
ScriptInstalled::ScriptInstalled() : tasks_({kLegacyMachineTask}), layout_(LayOutLegacyMachine()) {
    restore_.Path(Parent(layout_.folder));
    restore_.Path(Parent(layout_.shortcut));
    restore_.Key(layout_.uninstallKey);
    for (const wchar_t* name : kLegacyMachineRunValues)
        restore_.RunValue(name);
}

void ScriptInstalled::StartTray(const std::wstring& image) {
    tray_ = std::make_unique<StandInTray>(InstalledImage{image});
}

bool ScriptInstalled::TrayEnded() const {
    // With no tray program started there is nothing to wait for, and the answer is true.
    return !tray_ || tray_->process().WaitForExit(5000);
}

bool ScriptInstalled::WhollyGone() const {
    return !FileExists(layout_.folder) && !FileExists(layout_.shortcut) &&
           !KeyPresent(layout_.uninstallKey);
}

std::string ScriptInstalled::Left(const std::wstring& trayImage) const {
    const auto yes = [](bool present) { return present ? "present" : "gone"; };
    return std::string("uninstall entry ") + yes(KeyPresent(layout_.uninstallKey)) + ", shortcut " +
           yes(FileExists(layout_.shortcut)) + ", tray program " + yes(FileExists(trayImage)) +
           ", folder " + yes(FileExists(layout_.folder));
}

// Not the opposite of WhollyGone: with the entry gone but the shortcut present both are false,
// which is the half-removed state the checks look for.
bool ScriptInstalled::Findable(const std::wstring& trayImage) const {
    return KeyPresent(layout_.uninstallKey) && FileExists(layout_.shortcut) &&
           FileExists(trayImage);
}
