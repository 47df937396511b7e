// Launcher on systems before Vista: the machine's Run value, under a
// redirected HKEY_LOCAL_MACHINE and a reported major version of 5.
#include "launcher/LauncherEntry.h"

#include "tests/support/DebugCapture.h"
#include "tests/support/ImportSlot.h"
#include "tests/support/RegistryOverride.h"

#include <gtest/gtest.h>

KIT_IMPORT_SLOT(GetVersionExW);
KIT_IMPORT_SLOT(GetModuleFileNameW);

namespace {

const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kValue[] = L"FerroluxAppTray";

BOOL WINAPI ReportWindowsXp(LPOSVERSIONINFOW info) {
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    return TRUE;
}

// The own path as older systems give it: cut at the capacity without a
// terminator, the capacity returned. Empty: the call fails.
std::wstring g_modulePath;
DWORD WINAPI FakeModulePath(HMODULE, LPWSTR buffer, DWORD capacity) {
    if (g_modulePath.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    size_t n = std::min<size_t>(g_modulePath.size(), capacity);
    wmemcpy(buffer, g_modulePath.c_str(), n);
    if (n < capacity)
        buffer[n] = L'\0';
    return static_cast<DWORD>(n);
}

class LauncherBeforeVista : public ::testing::Test {
  protected:
    LauncherBeforeVista() {
        g_modulePath = L"C:\\Program Files\\Orvane\\Ferrolux\\Launcher.exe";
        registry.CreateKey(kRun);
    }

    // The value's data as stored, terminator included, and its type.
    std::pair<std::wstring, DWORD> StoredValue() const {
        wchar_t data[600] = {};
        DWORD size = sizeof(data);
        DWORD type = 0;
        RegGetValueW(HKEY_LOCAL_MACHINE, kRun.c_str(), kValue, RRF_RT_ANY | RRF_NOEXPAND, &type,
                     data, &size);
        return {std::wstring(data, size / sizeof(wchar_t)), type};
    }

    ImportSwap<decltype(&::GetVersionExW)> olderSystem{KIT_SLOT(GetVersionExW), ReportWindowsXp};
    ImportSwap<decltype(&::GetModuleFileNameW)> modulePath{KIT_SLOT(GetModuleFileNameW),
                                                           FakeModulePath};
    RegistryOverride registry;
};

TEST_F(LauncherBeforeVista, RegistersTheTrayProgramBesideItselfOnlyForMoreThan16Characters) {
    struct Case {
        const wchar_t* commandLine;
        bool registered;
    };
    const Case cases[] = {
        {L"", false},
        {L"C:\\A\\Ferrolux.ex", false}, // 16 characters
        {L"C:\\A\\Ferrolux.exe", true}, // 17 characters
        {L"\"C:\\Other\\Tray.exe\" ", true},
        {L"x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command line [" << c.commandLine << "]");
        registry.SetString(kRun, kValue, L"stale");
        EXPECT_EQ(0, LauncherEntry(c.commandLine, SW_SHOWNORMAL));
        if (c.registered) {
            // The folder of Launcher, not of the program named, quoted so that
            // C:\Program.exe is never started; size counts the NUL.
            EXPECT_EQ(std::make_pair(std::wstring(L"\"C:\\Program Files\\Orvane\\Ferrolux\\"
                                                  L"FerroluxApp.exe\"") +
                                         L'\0',
                                     static_cast<DWORD>(REG_SZ)),
                      StoredValue());
        } else {
            EXPECT_FALSE(registry.ValueExists(kRun, kValue));
        }
    }
}

TEST_F(LauncherBeforeVista, WritesTheTraceLineWithTheShowCommandFirst) {
    DebugCapture capture;
    EXPECT_EQ(0, LauncherEntry(L"", SW_SHOWDEFAULT));
    EXPECT_EQ(std::vector<std::wstring>{L"<FerroluxApp><Launcher> nCmdShow = 10\n"},
              capture.lines());
}

TEST_F(LauncherBeforeVista, NeverCreatesAMissingRunKey) {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kRun.c_str());
    EXPECT_EQ(0, LauncherEntry(L"C:\\A\\FerroluxApp.exe", SW_SHOWNORMAL));
    EXPECT_FALSE(registry.KeyExists(kRun));
}

TEST_F(LauncherBeforeVista, WritesNothingRatherThanACutOrRootlessPath) {
    const std::wstring longest = L"C:\\" + std::wstring(238, L'f'); // 241 characters
    struct Case {
        std::wstring modulePath;
        std::wstring stored; // the value afterwards
    };
    const Case cases[] = {
        // Quotes, folder, backslash, name and terminator fill the 260 exactly.
        {longest + L"\\Launcher.exe", L"\"" + longest + L"\\FerroluxApp.exe\""},
        {longest + L"f\\Launcher.exe", L"stale"},
        // Cut by the system at 260 characters, without a terminator.
        {L"C:\\Kit\\" + std::wstring(300, L'L') + L".exe", L"stale"},
        // Rootless: would start \FerroluxApp.exe on the current drive.
        {L"Launcher.exe", L"stale"},
        {L"\\Launcher.exe", L"stale"},
        // The own path cannot be read.
        {L"", L"stale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "module path [" << c.modulePath << "]");
        g_modulePath = c.modulePath;
        registry.SetString(kRun, kValue, L"stale");
        EXPECT_EQ(0, LauncherEntry(L"C:\\A\\FerroluxApp.exe", SW_SHOWNORMAL));
        EXPECT_EQ(std::make_pair(c.stored + L'\0', static_cast<DWORD>(REG_SZ)), StoredValue());
    }
}

TEST_F(LauncherBeforeVista, DeletesTheValueEvenWhenTheOwnPathCannotBeRead) {
    for (const std::wstring& modulePath : {std::wstring(), std::wstring(L"Launcher.exe")}) {
        g_modulePath = modulePath;
        registry.SetString(kRun, kValue, L"stale");
        EXPECT_EQ(0, LauncherEntry(L"", SW_SHOWNORMAL));
        EXPECT_FALSE(registry.ValueExists(kRun, kValue)) << "module path [" << modulePath << "]";
    }
}

} // namespace
