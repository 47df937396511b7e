// Launcher as a whole program under a compatibility setting that reports an
// older system: its trace line, its command line and the machine's Run value.
#include "tests/support/ProgramRunner.h"
#include "tests/support/RegistryValueChange.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WineTaskFolder.h"

#include <gtest/gtest.h>

namespace {

const wchar_t kRun[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kValue[] = L"FerroluxAppTray";
const wchar_t kAppDefaults[] = L"Software\\Wine\\AppDefaults\\Launcher.exe";

std::wstring RunValue() {
    wchar_t data[1024] = {};
    DWORD size = sizeof(data);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kRun, kValue, RRF_RT_REG_SZ, nullptr, data, &size) !=
        ERROR_SUCCESS)
        return L"(absent)";
    return data;
}

class LauncherRunBeforeVista : public ::testing::Test {
  protected:
    RegistryValueChange olderSystem{HKEY_CURRENT_USER, kAppDefaults, L"Version", L"winxp64"};
    RegistryValueChange oldRunValue{HKEY_LOCAL_MACHINE, kRun, kValue, L"old"};
};

TEST_F(LauncherRunBeforeVista, WritesTheRunValueForATrayProgramPath) {
    ProgramRun run =
        RunProgram(Quoted(DistProgram(L"Launcher.exe")) + L" \"C:\\My Tray\\Other.exe\"  ", 3);
    ASSERT_TRUE(run.result.started) << run.result.error;
    EXPECT_EQ(0u, run.result.exitCode);
    EXPECT_EQ(std::vector<std::wstring>{L"<FerroluxApp><Launcher> nCmdShow = 3\n"}, run.lines);
    EXPECT_EQ(Quoted(DistProgram(L"FerroluxApp.exe")), RunValue());
}

TEST_F(LauncherRunBeforeVista, QuotesTheTrayProgramPathInAFolderWithBlanks) {
    TempFolder temp;
    const std::wstring folder = temp / L"Orvane Kit";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring launcher = folder + L"\\Launcher.exe";
    ASSERT_TRUE(CopyFileW(DistProgram(L"Launcher.exe").c_str(), launcher.c_str(), FALSE));

    ProgramRun run = RunProgram(Quoted(launcher) + L" C:\\Program Files\\Tray.exe");

    ASSERT_TRUE(run.result.started) << run.result.error;
    EXPECT_EQ(0u, run.result.exitCode);
    // Unquoted, Windows would try C:\...\Orvane.exe first.
    EXPECT_EQ(L"\"" + folder + L"\\FerroluxApp.exe\"", RunValue());
}

TEST_F(LauncherRunBeforeVista, DeletesTheRunValueForBlanksOnly) {
    ProgramRun run = RunProgram(Quoted(DistProgram(L"Launcher.exe")) + L"    ");
    EXPECT_EQ(0u, run.result.exitCode);
    // Without a show command in its start-up information: SW_SHOWDEFAULT.
    EXPECT_EQ(std::vector<std::wstring>{L"<FerroluxApp><Launcher> nCmdShow = 10\n"}, run.lines);
    EXPECT_EQ(L"(absent)", RunValue());
}

// What Launcher sees of its command line is what the runtime leaves after its
// own path, which here is quoted and holds blanks; only that tail is counted.
// (The value's data is not looked at here, only whether the value is there.)
TEST_F(LauncherRunBeforeVista, CountsOnlyTheTailAfterAQuotedPathWithBlanks) {
    TempFolder folder;
    const std::wstring launcher = folder / L"Orvane Ferrolux Setup\\Launcher.exe";
    CreateDirectoryW((folder / L"Orvane Ferrolux Setup").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(DistProgram(L"Launcher.exe").c_str(), launcher.c_str(), FALSE));
    const struct {
        const wchar_t* tail;
        bool written;
    } cases[] = {
        {L" 0123456789abcdef", false},     // 16 characters
        {L" 0123456789abcdefg", true},     // 17
        {L" \t  0123456789abcdef", false}, // the blanks before them are cut off
        {L" 0123456789abcdef ", true},     // a trailing blank stays and counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tail [" << c.tail << "]");
        RegistryValueChange present(HKEY_LOCAL_MACHINE, kRun, kValue, L"old");
        ProgramRun run = RunProgram(Quoted(launcher) + c.tail);
        ASSERT_TRUE(run.result.started) << run.result.error;
        EXPECT_EQ(0u, run.result.exitCode);
        const std::wstring value = RunValue();
        if (c.written) {
            EXPECT_NE(L"(absent)", value);
            EXPECT_NE(L"old", value);
        } else {
            EXPECT_EQ(L"(absent)", value);
        }
    }
}

// On Vista and later (Wine's default 6.1), against Wine's real scheduler.
TEST(LauncherRunOnVista, WithoutACommandLineRemovesBothTasksAndLeavesTheRunValue) {
    WineTaskFolder tasks({L"Orvane Ferrolux", L"FerroluxApp"});
    tasks.CreateDailyTask(L"Orvane Ferrolux");
    tasks.CreateDailyTask(L"FerroluxApp");
    RegistryValueChange oldRunValue(HKEY_LOCAL_MACHINE, kRun, kValue, L"old");

    ProgramRun run = RunProgram(Quoted(DistProgram(L"Launcher.exe")));

    EXPECT_EQ(0u, run.result.exitCode);
    // Nothing of the logon-startup module reaches the debugger output.
    EXPECT_EQ(std::vector<std::wstring>{L"<FerroluxApp><Launcher> nCmdShow = 10\n"}, run.lines);
    EXPECT_FALSE(tasks.HasTask(L"Orvane Ferrolux"));
    EXPECT_FALSE(tasks.HasTask(L"FerroluxApp"));
    EXPECT_EQ(L"old", RunValue());
}

} // namespace
