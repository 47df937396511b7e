/*
 * Swaps the GetVersionExW import for a fake that answers from the current table row, then checks
 * IsVistaOrLater's verdict and the structure size it passed in; a last test asks the real system.
 */
#include "common/IsVistaOrLater.h"

#include "tests/support/ImportSlot.h"

#include <gtest/gtest.h>

KIT_IMPORT_SLOT(GetVersionExW);

namespace {

struct VersionCase {
    BOOL succeeds;
    DWORD platform;
    DWORD major;
    bool vista;
};

VersionCase g_case;
DWORD g_sizeSeen;

// Fills in the version even when it reports failure, so the failing row, NT 10, passes only if the
// return value is heeded. Minor 99 must not lift major 5 over the limit.
BOOL WINAPI FakeGetVersionExW(LPOSVERSIONINFOW info) {
    g_sizeSeen = info->dwOSVersionInfoSize;
    info->dwPlatformId = g_case.platform;
    info->dwMajorVersion = g_case.major;
    info->dwMinorVersion = 99;
    return g_case.succeeds;
}

TEST(IsVistaOrLater, NeedsAnNtSystemOfMajorVersionSixOrMore) {
    const VersionCase cases[] = {
        {TRUE, VER_PLATFORM_WIN32_NT, 5, false},
        {TRUE, VER_PLATFORM_WIN32_NT, 6, true},
        {TRUE, VER_PLATFORM_WIN32_NT, 10, true},
        {TRUE, VER_PLATFORM_WIN32_NT, 0xFFFFFFFF, true}, // compared unsigned
        {TRUE, VER_PLATFORM_WIN32_WINDOWS, 6, false},
        {FALSE, VER_PLATFORM_WIN32_NT, 10, false}, // a failed query is an older system
    };
    ImportSwap swap(KIT_SLOT(GetVersionExW), FakeGetVersionExW);
    for (const VersionCase& c : cases) {
        g_case = c;
        g_sizeSeen = 0;
        EXPECT_EQ(c.vista, IsVistaOrLater())
            << "platform " << c.platform << " major " << c.major << " ok " << c.succeeds;
        // The size of OSVERSIONINFOW: five 4-byte fields and 128 two-byte characters, 20 + 256.
        EXPECT_EQ(276u, g_sizeSeen);
    }
}

TEST(IsVistaOrLater, FollowsTheCompatibilityVersionUnderWine) {
    // This test program runs with Wine's default version, 6.1.
    EXPECT_TRUE(IsVistaOrLater());
}

} // namespace
