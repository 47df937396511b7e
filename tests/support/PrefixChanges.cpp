/*
 * Puts the test prefix into a chosen state through the real registry and file system, so that
 * child processes see it too. Constructors make the changes and destructors take them back, partly
 * in their own bodies and partly through members such as TempFolder and RegistryValueChange. The
 * order of those members therefore matters: a destructor body runs while they still exist. Where a
 * step is checked, its failure is reported to the running test.
 */
#include "tests/support/PrefixChanges.h"

#include "common/Scoped.h"
#include "tests/support/LegacyMachine.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/RegistryValue.h"
#include "tests/support/Shortcut.h"
#include "tests/support/TaskDefinitionFile.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

namespace {

const wchar_t kUninstallRoot[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kProductName[] = L"Orvane Ferrolux";
const wchar_t kDllOverrides[] = L"Software\\Wine\\DllOverrides";
const wchar_t kEngineOverride[] = L"msiexec.exe";
const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// The registry view of the programs under test, which are built like the test:
// a 32-bit Setup finds its uninstall entries under Wow6432Node.
const REGSAM kProgramView = sizeof(void*) == 4 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

} // namespace

InstalledProduct::InstalledProduct(const std::wstring& version) {
    // The process identifier keeps test processes that run side by side apart: process 1234 uses
    // {KitTest-1234}. Two objects in one process would share the key.
    keyPath_ =
        kUninstallRoot + std::wstring(L"{KitTest-") + std::to_wstring(GetCurrentProcessId()) + L"}";
    ScopedRegKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath_.c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS | kProgramView, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot create the uninstall entry";
        return;
    }
    SetRegistryString(key.get(), L"DisplayName", kProductName);
    SetRegistryString(key.get(), L"DisplayVersion", version);
}

InstalledProduct::~InstalledProduct() {
    // The view must be the one the key was created in, or the deletion would look in the other
    // half of the registry.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, keyPath_.c_str(), kProgramView, 0);
}

MsiexecStandIn::MsiexecStandIn()
    : nativeEngine_(HKEY_CURRENT_USER, kDllOverrides, kEngineOverride, L"native") {
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    systemFolder_ = folder;
    engine_ = systemFolder_ + L"\\msiexec.exe";
    saved_ = backup_ / L"msiexec.exe";
    // Without a kept copy nothing is replaced: replaced_ stays false and the destructor leaves the
    // engine alone.
    if (!CopyFileW(engine_.c_str(), saved_.c_str(), FALSE)) {
        ADD_FAILURE() << "cannot keep the package engine aside, error " << GetLastError();
        return;
    }
    replaced_ = CopyFileW(TestProgram(L"Recorder.exe").c_str(), engine_.c_str(), FALSE) != FALSE;
    EXPECT_TRUE(replaced_) << "cannot replace the package engine, error " << GetLastError();
}

MsiexecStandIn::~MsiexecStandIn() {
    // Runs before the members go, so backup_ still holds the saved file and the override is still
    // set.
    if (replaced_) {
        EXPECT_TRUE(CopyFileW(saved_.c_str(), engine_.c_str(), FALSE))
            << "the package engine could not be put back";
    }
}

LegacyInstallation::LegacyInstallation() : folder_(temp_ / L"Orvane\\Ferrolux") {
    temp_.WriteFile(L"Orvane\\Ferrolux\\FerroluxApp.exe", "tray program");
    WriteLegacyTree(folder_);

    wchar_t programs[MAX_PATH] = {};
    EXPECT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS | CSIDL_FLAG_CREATE, nullptr,
                                     SHGFP_TYPE_CURRENT, programs));
    programs_ = programs;
    // False when the folder was there before; the destructor then leaves it in place.
    madeShortcutFolder_ =
        CreateDirectoryW((programs_ + L"\\Orvane Utility").c_str(), nullptr) != FALSE;
    WriteShortcut(shortcut(), folder_ + L"\\FerroluxApp.exe");

    for (const wchar_t* name : kLegacyMachineRunValues)
        runValues_.push_back(std::make_unique<RegistryValueChange>(
            HKEY_LOCAL_MACHINE, kRunKey, name, L"\"" + folder_ + L"\\FerroluxApp.exe\""));
}

// The shortcut goes first because RemoveDirectoryW removes only an empty folder.
LegacyInstallation::~LegacyInstallation() {
    DeleteFileW(shortcut().c_str());
    if (madeShortcutFolder_)
        RemoveDirectoryW((programs_ + L"\\Orvane Utility").c_str());
}

std::vector<std::wstring> LegacyInstallation::RunValuesLeft() const {
    std::vector<std::wstring> left;
    // Without a buffer the call only tells whether the value can be read as a string.
    for (const wchar_t* name : kLegacyMachineRunValues)
        if (RegGetValueW(HKEY_LOCAL_MACHINE, kRunKey, name, RRF_RT_REG_SZ, nullptr, nullptr,
                         nullptr) == ERROR_SUCCESS)
            left.push_back(name);
    return left;
}

namespace {
const wchar_t kSchedulerServer[] =
    L"SOFTWARE\\Classes\\CLSID\\{0F87369F-A4E5-4CFC-BD3E-73E6154572DD}\\InprocServer32";
} // namespace

RecordingTaskSchedulerInstalled::RecordingTaskSchedulerInstalled(
    std::vector<std::wstring> keptAbsent)
    : server_(HKEY_LOCAL_MACHINE, kSchedulerServer, nullptr,
              TestProgram(L"RecordingTaskScheduler.dll")),
      keptAbsent_(std::move(keptAbsent)) {
    // Definitions left by an earlier run would otherwise be taken for tasks of this test.
    RemoveTasks();
}

RecordingTaskSchedulerInstalled::~RecordingTaskSchedulerInstalled() {
    RemoveTasks();
}

// A task without a file is no error: the result of the deletion is not looked at.
void RecordingTaskSchedulerInstalled::RemoveTasks() const {
    for (const std::wstring& name : keptAbsent_)
        DeleteFileW(TaskDefinitionPath(name).c_str());
}
