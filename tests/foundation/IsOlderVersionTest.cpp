#include "setup/FindInstalledVersion.h"
#include "setup/VersionComponents.h"

#include <gtest/gtest.h>

namespace {

struct OlderCase {
    const wchar_t* version;
    const wchar_t* reference;
    int older;
};

TEST(IsOlderVersion, ComparesHexadecimalComponentsOverNinePlaces) {
    const OlderCase cases[] = {
        {L"2.0.3", L"2.0.4", 1},
        {L"2.0.4", L"2.0.4", 0},
        {L"2.0.5", L"2.0.4", 0},
        {L"2.1", L"2.0.4", 0},
        {L"1.0", L"2.0.4", 1},
        // Missing components are 0.
        {L"2.0", L"2.0.4", 1},
        {L"2.0.4.0", L"2.0.4", 0},
        {L"", L"2.0.4", 1},
        // Components are hexadecimal.
        {L"2.0.10", L"2.0.4", 0},
        {L"2.0.A", L"2.0.4", 0},
        {L"2.0.3a", L"2.0.4", 0},
        {L"2.0.0x3", L"2.0.4", 1},
        {L"2.0.g", L"2.0.4", 1}, // no digit reads as 0
        // One leading V or v is skipped, only one.
        {L"V2.0.3", L"2.0.4", 1},
        {L"v2.0.3", L"2.0.4", 1},
        {L"VV2.0.5", L"2.0.4", 1},
        {L"2.0.4", L"V2.0.5", 1},
        // Runs of dots are one separator; leading and trailing dots give nothing.
        {L"2..0.3", L"2.0.4", 1},
        {L".2.0.5.", L"2.0.4", 0},
        // Signs and white space as wcstol reads them; values clamp to 32 bits.
        {L"2.0.-1", L"2.0.4", 1},
        {L"2.0. 5", L"2.0.4", 0},
        {L"2.0.FFFFFFFFFF", L"2.0.7FFFFFFF", 0},
        {L"2.0.-FFFFFFFFFF", L"2.0.-80000000", 0},
        // Only the first nine components count.
        {L"1.1.1.1.1.1.1.1.1.1", L"1.1.1.1.1.1.1.1.1.2", 0},
        {L"1.1.1.1.1.1.1.1.1", L"1.1.1.1.1.1.1.1.2", 1},
    };
    for (const OlderCase& c : cases)
        EXPECT_EQ(c.older, IsOlderVersion(c.version, c.reference))
            << c.version << " against " << c.reference;
}

TEST(IsOlderVersion, AnAbsentVersionIsNeverOlder) {
    EXPECT_EQ(0, IsOlderVersion(nullptr, L"2.0.4"));
    EXPECT_EQ(0, IsOlderVersion(L"1.0", nullptr));
}

TEST(ReadVersionComponents, ReadsEachPieceAsWcstolDoes) {
    int32_t components[kComparedComponents];
    ReadVersionComponents(L"V2..0x1F.+3a.-2.7fffffff.80000000", components);
    const int32_t expected[kComparedComponents] = {2,         0x1F, 0x3A, -2, INT32_MAX,
                                                   INT32_MAX, 0,    0,    0};
    for (int i = 0; i < kComparedComponents; ++i)
        EXPECT_EQ(expected[i], components[i]) << "component " << i;
}

} // namespace
