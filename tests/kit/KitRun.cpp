#include "tests/kit/KitRun.h"

#include "tests/support/DebugCapture.h"
#include "tests/support/WineTaskFolder.h"

#include <gtest/gtest.h>

#include <regex>

namespace {
const std::wstring kPrefix = L"<FerroluxApp><MSIstarter> ";
const wchar_t kLauncherPrefix[] = L"<FerroluxApp><Launcher> ";
const wchar_t kLogonTask[] = L"Orvane Ferrolux";
} // namespace

const wchar_t kLauncherRun[] = L"<FerroluxApp><Launcher> nCmdShow = 10\n";

std::vector<std::wstring> SetupMessages(const ProgramRun& run,
                                        const std::wstring& keptProcessLine) {
    static const std::wregex processLine(L".*  \\(PID: [0-9]+\\)\n");
    std::vector<std::wstring> messages;
    for (const std::wstring& line : WithoutPrefix(run.lines, kPrefix))
        if (line == keptProcessLine || !std::regex_match(line, processLine))
            messages.push_back(line);
    return messages;
}

std::vector<std::wstring> KitMessages(const std::vector<DebugLine>& lines, DWORD setupPid,
                                      const std::wstring& keptProcessLine) {
    std::vector<std::wstring> messages;
    ProgramRun setup;
    for (const DebugLine& line : lines) {
        if (line.writer == setupPid) {
            setup.lines = {line.text};
            for (const std::wstring& message : SetupMessages(setup, keptProcessLine))
                messages.push_back(message);
        } else if (line.text.rfind(kLauncherPrefix, 0) == 0) {
            messages.push_back(line.text);
        }
    }
    return messages;
}

void ExpectLogonTask(const std::wstring& trayProgram) {
    WineTaskFolder tasks({});
    if (!tasks.MakesLogonTriggers()) {
        // Wine's scheduler answers E_NOTIMPL for a logon trigger: Launcher's
        // registration ends there, after deleting any task of the name, so
        // none is left. That Launcher ran is seen in its trace line instead,
        // and what its command line does, on a machine that reports an older
        // system (the Run value).
        EXPECT_FALSE(tasks.HasTask(kLogonTask));
        return;
    }
    EXPECT_TRUE(tasks.HasTask(kLogonTask));
    // Wine keeps no actions of a saved task.
    const std::wstring action = tasks.ActionPath(kLogonTask);
    if (!action.empty()) {
        EXPECT_EQ(Quoted(trayProgram), action);
    }
}

std::wstring ProcessLine(const wchar_t* imageName, DWORD pid) {
    return imageName + std::wstring(L"  (PID: ") + std::to_wstring(pid) + L")\n";
}

void ExpectCleanEnd(const ProgramRun& run) {
    ASSERT_TRUE(run.result.started) << run.result.error;
    EXPECT_FALSE(run.result.timedOut);
    EXPECT_EQ(0u, run.result.exitCode);
}

KitOnWindowsXp::KitOnWindowsXp(bool beforeVista) {
    if (!beforeVista)
        return;
    const auto reportXp = [](const wchar_t* program) {
        return std::make_unique<RegistryValueChange>(
            HKEY_CURRENT_USER, std::wstring(L"Software\\Wine\\AppDefaults\\") + program, L"Version",
            L"winxp64");
    };
    setup_ = reportXp(L"Setup.exe");
    launcher_ = reportXp(L"Launcher.exe");
}
