#include "tests/kit/KitRun.h"

#include "tests/support/DebugCapture.h"

#include <gtest/gtest.h>

#include <regex>

namespace {
const std::wstring kPrefix = L"<FerroluxApp><MSIstarter> ";
} // namespace

std::vector<std::wstring> SetupMessages(const ProgramRun& run,
                                        const std::wstring& keptProcessLine) {
    static const std::wregex processLine(L".*  \\(PID: [0-9]+\\)\n");
    std::vector<std::wstring> messages;
    for (const std::wstring& line : WithoutPrefix(run.lines, kPrefix))
        if (line == keptProcessLine || !std::regex_match(line, processLine))
            messages.push_back(line);
    return messages;
}

std::wstring ProcessLine(const wchar_t* imageName, DWORD pid) {
    return imageName + std::wstring(L"  (PID: ") + std::to_wstring(pid) + L")\n";
}

void ExpectCleanEnd(const ProgramRun& run) {
    ASSERT_TRUE(run.result.started) << run.result.error;
    EXPECT_FALSE(run.result.timedOut);
    EXPECT_EQ(0u, run.result.exitCode);
}
