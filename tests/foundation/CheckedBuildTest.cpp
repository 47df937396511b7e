// What each build's product code carries, asked of a program built with the
// same flags: a stack buffer overrun and a runtime copy past its block end the
// program at once in every build (the shipped one included), saying which
// check it failed; undefined behaviour ends it only in the checked build the
// 64-bit tests run. The stack guard is mixed anew for every start.
#include "tests/support/ProgramRunner.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A failed stack or copy check ends the program as Windows ends one whose
// security check failed; undefined behaviour traps.
constexpr DWORD kOverrun = STATUS_STACK_BUFFER_OVERRUN;
constexpr DWORD kTrapped = static_cast<DWORD>(STATUS_ILLEGAL_INSTRUCTION);
constexpr bool kChecked = KIT_CHECKED_BUILD;

ProgramRun RunCheckedFault(const wchar_t* fault) {
    return RunProgram(Quoted(TestProgram(L"CheckedFault.exe")) + L" " + fault);
}

std::wstring Joined(const std::vector<std::wstring>& lines) {
    std::wstring all;
    for (const std::wstring& line : lines)
        all += line;
    return all;
}

TEST(CheckedBuild, EndsAProgramAtEachKindOfFaultItsFlagsCover) {
    struct Case {
        const wchar_t* fault;
        DWORD exitCode;
        const wchar_t* said; // the debugger output's text, where it says one
    };
    const Case cases[] = {
        {L"none", 0, nullptr},
        {L"stack", kOverrun, L"*** stack smashing detected ***\n"},
        {L"copy", kOverrun, L"*** buffer overflow detected ***\n"},
        {L"overflow", kChecked ? kTrapped : 0, nullptr},
    };
    for (const Case& c : cases) {
        ProgramRun run = RunCheckedFault(c.fault);
        ASSERT_TRUE(run.result.started) << run.result.error;
        EXPECT_EQ(c.exitCode, run.result.exitCode) << c.fault;
        if (DebugEventsArrive()) {
            EXPECT_EQ(c.said ? c.said : L"", Joined(run.lines)) << c.fault;
        }
    }
}

// A guard fixed at build time, or one the runtime's start-up never saw
// mixed, would be the same in every start.
TEST(CheckedBuild, GivesEachStartAStackGuardOfItsOwn) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    ProgramRun first = RunCheckedFault(L"guard");
    ProgramRun second = RunCheckedFault(L"guard");
    ASSERT_EQ(1u, first.lines.size());
    ASSERT_EQ(1u, second.lines.size());
    EXPECT_NE(first.lines[0], second.lines[0]);
    const std::wstring unmixed = sizeof(void*) == 4 ? L"FF0A0000" : L"00000000FF0A0000";
    EXPECT_NE(unmixed, first.lines[0]);
    EXPECT_NE(unmixed, second.lines[0]);
}

} // namespace
