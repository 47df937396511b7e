// TraceRun /wait as deployment engines run the kit: its exit code is the
// installation's own, which Setup never waits for, whether it succeeds or
// fails. On Windows the installation's processes may end at one timer tick
// with Setup; Wine's end times are exact.
#include "tests/support/TraceRunProcess.h"
#include "tests/windows/CheckMachine.h"
#include "tests/windows/Checks.h"

#include <gtest/gtest.h>

namespace {

struct WaitCase {
    const wchar_t* package;
    DWORD exitCode;
    const wchar_t* installed; // the new product's version afterwards
};

const WaitCase kCases[] = {
    // An error custom action just before the end: the engine rolls back.
    {L"2.1.0-fails", 1603, L""},
    {L"2.1.0", 0, L"2.1.0"},
};

constexpr DWORD kWaitTimeoutMs = 400000;

} // namespace

void CheckTraceRunWait() {
    if (!DebugEventsArrive())
        GTEST_SKIP() << "Wine's WoW64 mode delivers no debug events to a debugger";
    for (const WaitCase& c : kCases) {
        MachineRestore restore;
        KitFolder kit(c.package);
        DWORD exitCode = 0;
        const std::string output =
            RunTraceRun(L"/wait " + Quoted(kit.setup()) + L" /qn", exitCode, kWaitTimeoutMs);
        EXPECT_EQ(c.exitCode, exitCode) << Narrow(c.package) << ": " << output;
        EXPECT_TRUE(WaitForNoInstallation(kWaitTimeoutMs));
        EXPECT_EQ(c.installed, NewProductVersion()) << Narrow(c.package);
    }
}
