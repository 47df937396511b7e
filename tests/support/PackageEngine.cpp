/*
 * Runs the system's msiexec.exe and reads what an installation leaves behind: the version in the
 * uninstall entry, the product folder and its files. Failures mostly come back as plain values
 * (-1, an empty string, false) for the calling test to judge, while ProductFolder records a test
 * failure itself.
 */
#include "tests/support/PackageEngine.h"

#include "common/Scoped.h"
#include "tests/support/ProgramRunner.h"

#include <shlobj.h>

#include <gtest/gtest.h>

namespace {
const wchar_t kUninstallRoot[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
} // namespace

const wchar_t kEarlierProductCode[] = L"{A859E3E5-C62F-4BFA-AF1D-2B95E03166AF}";
const wchar_t kNewProductCode[] = L"{71872D32-F7AE-4B08-AC1C-FE601D45B20B}";

std::wstring FixturePackage(const wchar_t* version) {
    return TestProgram(L"packages\\Ferrolux-") + version + L".msi";
}

long RunPackageEngine(const std::wstring& arguments, DWORD timeoutMs) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring engine = std::wstring(system) + L"\\msiexec.exe";
    std::wstring commandLine = Quoted(engine) + L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(engine.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        system, &startup, &info))
        return -1;
    ScopedHandle thread(info.hThread);
    ScopedHandle process(info.hProcess);
    // A timeout ends just the wait; the engine keeps running after the handles are closed.
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    // Codes other than 0 pass through unchanged, e.g. 3010 for a success that needs a restart.
    return static_cast<long>(code);
}

std::wstring UninstallEntryVersion(const std::wstring& keyName) {
    const std::wstring path = kUninstallRoot + keyName;
    wchar_t version[256] = {};
    DWORD bytes = sizeof(version) - sizeof(wchar_t);
    // No registry view is named, so a 32-bit test reads the entry under Wow6432Node.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"DisplayVersion", RRF_RT_REG_SZ, nullptr,
                     version, &bytes) != ERROR_SUCCESS)
        return {};
    return version;
}

std::wstring ProductFolder() {
    wchar_t programFiles[MAX_PATH] = {};
    EXPECT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILESX86, nullptr, 0, programFiles));
    return std::wstring(programFiles) + L"\\Orvane\\Ferrolux";
}

bool FileExists(const std::wstring& path) {
    // Folders have attributes too, so this is also true for a folder.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
