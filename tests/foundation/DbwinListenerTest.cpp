// The debug-output buffer listener, on its own and behind RunProgram.
#include "tests/support/ProgramRunner.h"

#include "common/Scoped.h"
#include "tools/DbwinListener.h"

#include <gtest/gtest.h>

namespace {

void KeepLine(void* context, DWORD, const wchar_t* line) {
    static_cast<std::vector<std::wstring>*>(context)->push_back(line);
}

TEST(DbwinListener, PassesOnOnlyTheLinesOfTheProgramItWaitsFor) {
    DbwinListener listener;
    ASSERT_TRUE(listener.Open());
    DbwinListener second;
    EXPECT_FALSE(second.Open()) << "the buffer has one listener at a time";

    // A line of another process lies in the buffer when the program starts.
    OutputDebugStringW(L"a line of the test itself\n");
    std::wstring commandLine = Quoted(TestProgram(L"Chatter.exe")) + L" 5";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &started));
    ScopedHandle process(started.hProcess);
    ScopedHandle thread(started.hThread);
    std::vector<std::wstring> lines;
    ASSERT_TRUE(
        listener.ReadUntilExit(process.get(), started.dwProcessId, 30000, KeepLine, &lines));
    EXPECT_EQ(
        (std::vector<std::wstring>{L"first line\n", L"no line break",
                                   L"tab\there \"quoted\" back\\slash %s 100%\n", L"show=-1\n"}),
        lines);
}

TEST(RunProgram, EndsAProgramThatOutlivesItsTimeout) {
    // A console loop: a window program ended while it starts up can leave the
    // desktop process Wine started for it holding the test's output open.
    ProgramRun run = RunProgram(L"cmd.exe /c \"for /l %i in (1,1,100000000) do rem\"", -1, 500);
    ASSERT_TRUE(run.result.started);
    EXPECT_TRUE(run.result.timedOut);
    EXPECT_EQ(1u, run.result.exitCode);
    EXPECT_TRUE(run.lines.empty());
}

} // namespace
