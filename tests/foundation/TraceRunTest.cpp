// The debug-string runner, on its own and as the TraceRun tool.
#include "tests/support/ProgramRunner.h"

#include "common/Scoped.h"

#include <gtest/gtest.h>

namespace {

const std::vector<std::wstring> kChatter = {
    L"first line\n",
    L"no line break",
    L"tab\there \"quoted\" back\\slash %s 100%\n",
};

TEST(RunProgram, ReturnsTheDebugStringsInOrderWithTheExitCodeAndShowCommand) {
    ProgramRun run = RunProgram(Quoted(TestProgram(L"Chatter.exe")) + L" 3000000000", SW_HIDE);
    ASSERT_TRUE(run.result.started);
    EXPECT_EQ(3000000000u, run.result.exitCode); // the full code, not its low byte
    std::vector<std::wstring> expected = kChatter;
    expected.push_back(L"show=0\n");
    EXPECT_EQ(expected, run.lines);

    run = RunProgram(Quoted(TestProgram(L"Chatter.exe")));
    ASSERT_EQ(4u, run.lines.size());
    EXPECT_EQ(L"show=-1\n", run.lines[3]);
}

TEST(RunProgram, ReportsAProgramThatCannotStart) {
    ProgramRun run = RunProgram(L"C:\\no\\such\\program.exe");
    EXPECT_FALSE(run.result.started);
    EXPECT_NE(0u, run.result.error);
}

// Runs TraceRun with the given arguments and returns what it printed.
std::string RunTraceRun(const std::wstring& arguments, DWORD& exitCode) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    ScopedHandle reader(readEnd);
    ScopedHandle writer(writeEnd);
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writer.get();
    startup.hStdError = writer.get();
    std::wstring commandLine = Quoted(DistProgram(L"TraceRun.exe")) + L" " + arguments;
    PROCESS_INFORMATION started{};
    EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started));
    ScopedHandle process(started.hProcess);
    ScopedHandle thread(started.hThread);
    writer.reset();
    std::string output;
    char chunk[512];
    DWORD read = 0;
    while (ReadFile(reader.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0)
        output.append(chunk, read);
    WaitForSingleObject(process.get(), 30000);
    GetExitCodeProcess(process.get(), &exitCode);
    return output;
}

TEST(TraceRun, PrintsEachLineAsReceivedAndExitsWithTheProgramsCode) {
    if (!DebugEventsArrive())
        GTEST_SKIP() << "TraceRun reads the lines as a debugger, and Wine's WoW64 mode delivers "
                        "no debug events";
    DWORD exitCode = 0;
    std::string output =
        RunTraceRun(L"/show:3 " + Quoted(TestProgram(L"Chatter.exe")) + L" 7", exitCode);
    EXPECT_EQ(7u, exitCode);
    EXPECT_EQ("first line\n"
              "no line break\n"
              "tab\there \"quoted\" back\\slash %s 100%\n"
              "show=3\n",
              output);
}

TEST(TraceRun, WithoutAProgramShowsItsUsage) {
    DWORD exitCode = 0;
    std::string output = RunTraceRun(L"", exitCode);
    EXPECT_EQ(2u, exitCode);
    EXPECT_NE(std::string::npos, output.find("usage: TraceRun.exe"));
}

} // namespace
