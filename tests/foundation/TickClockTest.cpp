// The 32-bit clock TraceRun times its limit with, across the count's wrap.
#include "common/TickClock.h"

#include "tests/support/ImportSlot.h"

#include <gtest/gtest.h>

KIT_IMPORT_SLOT(GetTickCount);

namespace {

// The fake has to be a plain function with the signature of GetTickCount, so its time comes from
// this global.
DWORD g_now = 0;

DWORD WINAPI FakeGetTickCount() {
    return g_now;
}

TEST(TickClock, MeasuresAcrossTheWrapOfTheTickCount) {
    ImportSwap swap(KIT_SLOT(GetTickCount), FakeGetTickCount);
    struct Case {
        DWORD start;
        DWORD later;
        DWORD elapsed;
    };
    const Case cases[] = {
        {1000, 1999, 999},
        {0xFFFFFF00, 0xFFFFFFFF, 0xFF},
        {0xFFFFFF00, 0x00000100, 0x200}, // the count wrapped in between
    };
    // The clock takes its start when it is constructed, so g_now is set before that and moved on
    // after. The limit is inclusive: 999 ms after the start Passed(999) holds and Passed(1000)
    // does not. INFINITE does not pass.
    for (const Case& c : cases) {
        g_now = c.start;
        TickClock clock;
        g_now = c.later;
        EXPECT_EQ(c.elapsed, clock.Elapsed()) << c.start;
        EXPECT_TRUE(clock.Passed(c.elapsed)) << c.start;
        EXPECT_FALSE(clock.Passed(c.elapsed + 1)) << c.start;
        EXPECT_FALSE(clock.Passed(INFINITE)) << c.start;
    }
}

} // namespace
