/*
 * Lays out an old installation for tests: program files, shortcut, Run values, uninstall entry and
 * scheduled task. LayOutLegacyMachine takes its locations from LegacyMachinePaths, so a test can
 * ask for the same paths separately. File and registry steps report failures to the running test
 * and mostly carry on, so one run can show several failures. Nothing here removes what was laid
 * out.
 */
#include "tests/support/LegacyMachine.h"

#include "common/Scoped.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/RegistryValue.h"
#include "tests/support/Shortcut.h"
#include "tests/support/WineTaskFolder.h"

#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

namespace {

const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                L"{D5C3A4F7-5E0B-4F1B-8C55-6D7A2E9B0C31}";

// The path is relative to the installation folder; the attributes are applied once the content is
// written.
struct LegacyFile {
    const wchar_t* relative;
    DWORD attributes;
};

// The script installer's tree: read-only and hidden files, folders in folders.
const LegacyFile kFiles[] = {
    {L"Charger.dll", FILE_ATTRIBUTE_READONLY},
    {L"ReadMe.txt", FILE_ATTRIBUTE_HIDDEN},
    {L"Drivers\\ferrofilter.inf", FILE_ATTRIBUTE_READONLY},
    {L"Drivers\\x86\\ferrofilter.sys", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
    {L"Logs\\charger.log", FILE_ATTRIBUTE_NORMAL},
};

// CSIDL_FLAG_CREATE makes the folder if it is missing, so asking for the path can itself create
// it.
std::wstring KnownFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(S_OK, SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, path));
    return path;
}

// The path must be absolute and contain a backslash: C:\\A\\B\\x.txt creates C:\\A\\B, with C:\\A
// if needed. An existing folder counts as success because several files share one.
void CreateParentFolders(const std::wstring& path) {
    const std::wstring parent = path.substr(0, path.rfind(L'\\'));
    const int result = SHCreateDirectoryExW(nullptr, parent.c_str(), nullptr);
    EXPECT_TRUE(result == ERROR_SUCCESS || result == ERROR_ALREADY_EXISTS)
        << "cannot create a folder, error " << result;
}

void WriteLegacyFile(const std::wstring& path, DWORD attributes) {
    CreateParentFolders(path);
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    // ASSERT_TRUE leaves only this function, so WriteLegacyTree still goes on to the next file.
    ASSERT_TRUE(file) << "cannot create a legacy file, error " << GetLastError();
    const char content[] = "Ferrolux 2.0.3\r\n";
    DWORD written = 0;
    // The array is 17 bytes with its terminating zero; 16 are written, so the file holds text
    // only.
    WriteFile(file.get(), content, sizeof(content) - 1, &written, nullptr);
    file.reset();
    EXPECT_TRUE(SetFileAttributesW(path.c_str(), attributes));
}

} // namespace

// The extern declarations in the header give these constants external linkage; without them, const
// would keep them local to this source file.
const wchar_t* const kLegacyMachineRunValues[3] = {L"FerroluxAppTray", L"Orvane Ferrolux",
                                                   L"Ferrolux"};
const wchar_t kLegacyMachineTask[] = L"Ferrolux";

void WriteLegacyTree(const std::wstring& folder) {
    for (const LegacyFile& file : kFiles)
        WriteLegacyFile(folder + L"\\" + file.relative, file.attributes);
}

LegacyLayout LegacyMachinePaths() {
    return {KnownFolder(CSIDL_PROGRAM_FILESX86) + L"\\Orvane Utility\\Ferrolux",
            KnownFolder(CSIDL_COMMON_PROGRAMS) + L"\\Orvane Utility\\Ferrolux.lnk", kUninstallKey};
}

LegacyLayout LayOutLegacyMachine() {
    const LegacyLayout legacy = LegacyMachinePaths();
    // The copy, the shortcut and the Run values all use this one path, so they keep naming the
    // same file.
    const std::wstring tray = legacy.folder + L"\\FerroluxApp.exe";
    CreateParentFolders(tray);
    // FALSE lets the copy replace a tray program that is already there.
    EXPECT_TRUE(CopyFileW(TestProgram(L"TrayStandIn.exe").c_str(), tray.c_str(), FALSE));
    WriteLegacyTree(legacy.folder);
    CreateParentFolders(legacy.shortcut);
    WriteShortcut(legacy.shortcut, tray);

    ScopedRegKey run;
    // An existing key is opened rather than emptied, so other programs' Run values stay.
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, run.put(), nullptr));
    for (const wchar_t* name : kLegacyMachineRunValues)
        SetRegistryString(run.get(), name, tray);

    ScopedRegKey entry;
    // The key comes from the returned layout, so the caller looks where the entry was written.
    EXPECT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, legacy.uninstallKey.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, entry.put(), nullptr));
    SetRegistryString(entry.get(), L"DisplayName", L"Orvane Ferrolux");
    SetRegistryString(entry.get(), L"DisplayVersion", L"2.0.3");
    SetRegistryString(entry.get(), L"Publisher", L"Orvane");
    SetRegistryString(entry.get(), L"InstallLocation", legacy.folder);

    WineTaskFolder(std::vector<std::wstring>{}).CreateDailyTask(kLegacyMachineTask);
    return legacy;
}
