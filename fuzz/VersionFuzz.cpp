// Version comparison: a strict order. No version is lower than itself, of
// two versions at most one is lower than the other, and lower is transitive.
// Reading the components never reads past a version's terminator.
#include "fuzz/FuzzText.h"
#include "setup/VersionComponents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<FuzzText> texts = SplitFuzzText(data, size, 3);
    const wchar_t* a = texts[0].get();
    const wchar_t* b = texts[1].get();
    const wchar_t* c = texts[2].get();

    FUZZ_CHECK(!VersionIsLower(a, a));
    FUZZ_CHECK(!(VersionIsLower(a, b) && VersionIsLower(b, a)));
    if (VersionIsLower(a, b) && VersionIsLower(b, c))
        FUZZ_CHECK(VersionIsLower(a, c));

    // Versions that read the same compare equal either way.
    int32_t first[kComparedComponents];
    int32_t second[kComparedComponents];
    ReadVersionComponents(a, first);
    ReadVersionComponents(b, second);
    bool same = true;
    for (int i = 0; i < kComparedComponents; ++i)
        same = same && first[i] == second[i];
    if (same)
        FUZZ_CHECK(!VersionIsLower(a, b) && !VersionIsLower(b, a));
    return 0;
}
