// What each build's product code carries, asked of a program built with the
// same flags: a stack buffer overrun and a runtime copy past its block end the
// program at once in every build (the shipped one included); undefined
// behaviour ends it only in the checked build the 64-bit tests run.
#include "tests/support/ProgramRunner.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Undefined behaviour traps, and so does the runtime's routine that the stack
// and copy checks call.
constexpr DWORD kTrapped = static_cast<DWORD>(STATUS_ILLEGAL_INSTRUCTION);
constexpr bool kChecked = KIT_CHECKED_BUILD;

TEST(CheckedBuild, EndsAProgramAtEachKindOfFaultItsFlagsCover) {
    struct Case {
        const wchar_t* fault;
        bool trapped;
    };
    const Case cases[] = {
        {L"none", false},
        {L"stack", true},
        {L"copy", true},
        {L"overflow", kChecked},
    };
    for (const Case& c : cases) {
        ProgramRun run = RunProgram(Quoted(TestProgram(L"CheckedFault.exe")) + L" " + c.fault);
        ASSERT_TRUE(run.result.started) << run.result.error;
        if (c.trapped)
            EXPECT_EQ(kTrapped, run.result.exitCode) << c.fault;
        else
            EXPECT_EQ(0u, run.result.exitCode) << c.fault;
    }
}

} // namespace
