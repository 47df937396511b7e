// Which process TraceRun /wait takes for the installation, by the end times
// the system keeps. Windows keeps them at its timer's resolution, so a
// process the program waited for can end at the program's very time; Wine's
// times are exact, so the times are given here.
#include "tests/support/ImportSlot.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/TraceRunProcess.h"
#include "tools/StartedProcesses.h"

#include "common/Scoped.h"

#include <gtest/gtest.h>

KIT_IMPORT_SLOT(GetProcessTimes);

namespace {

DWORD g_programId = 0;
ULONGLONG g_programEnd = 0;
ULONGLONG g_childEnd = 0;

FILETIME AsFileTime(ULONGLONG time) {
    return {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
}

// The program ended at g_programEnd, every other process at g_childEnd.
BOOL WINAPI GivenProcessTimes(HANDLE process, LPFILETIME created, LPFILETIME ended,
                              LPFILETIME kernel, LPFILETIME user) {
    *created = *kernel = *user = AsFileTime(0);
    *ended = AsFileTime(GetProcessId(process) == g_programId ? g_programEnd : g_childEnd);
    return TRUE;
}

// A process that has ended.
ScopedHandle EndedProcess() {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    std::wstring commandLine = Quoted(TestProgram(L"Chatter.exe"));
    EXPECT_TRUE(CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &started));
    CloseHandle(started.hThread);
    WaitForExitCode(started.hProcess);
    return ScopedHandle(started.hProcess);
}

TEST(StartedProcesses, OnlyAProcessThatEndedAfterTheProgramIsTheInstallation) {
    ImportSwap times(KIT_SLOT(GetProcessTimes), GivenProcessTimes);
    ScopedHandle program = EndedProcess();
    ScopedHandle child = EndedProcess();
    g_programId = GetProcessId(program.get());
    const ULONGLONG programEnd = 133'000'000'000'000'000ull;
    struct Case {
        const char* name;
        ULONGLONG childEnd;
        bool installation;
    };
    const Case cases[] = {
        {"ended before the program", programEnd - 156'250, false},
        // The same tick of the system's timer: the program waited for it.
        {"ended at the program's end", programEnd, false},
        {"ended after the program", programEnd + 1, true},
    };
    for (const Case& c : cases) {
        g_programEnd = programEnd;
        g_childEnd = c.childEnd;
        StartedProcesses started;
        started.Add(child.get(), GetProcessId(child.get()));
        started.ProgramEnded(program.get());
        EXPECT_EQ(c.installation, started.installation() != nullptr) << c.name;
    }
    // Still running at the look, whatever the times say.
    g_childEnd = programEnd;
    StartedProcesses started;
    started.Add(GetCurrentProcess(), GetCurrentProcessId());
    started.ProgramEnded(program.get());
    EXPECT_NE(nullptr, started.installation());
}

} // namespace
