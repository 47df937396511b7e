// The checked build that the tests run: a fault of each kind its flags cover
// ends the program at once, so that a test running faulty product code fails.
#include "tests/support/ProgramRunner.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Undefined behaviour traps, and so does the runtime's routine that the stack
// and copy checks call.
constexpr DWORD kTrapped = static_cast<DWORD>(STATUS_ILLEGAL_INSTRUCTION);

TEST(CheckedBuild, EndsAProgramAtEachKindOfFault) {
    struct Case {
        const wchar_t* fault;
        DWORD exitCode;
    };
    const Case cases[] = {
        {L"none", 0},
        {L"stack", kTrapped},
        {L"copy", kTrapped},
        {L"overflow", kTrapped},
    };
    for (const Case& c : cases) {
        ProgramRun run = RunProgram(Quoted(TestProgram(L"CheckedFault.exe")) + L" " + c.fault);
        ASSERT_TRUE(run.result.started) << run.result.error;
        EXPECT_EQ(c.exitCode, run.result.exitCode) << c.fault;
    }
}

} // namespace
