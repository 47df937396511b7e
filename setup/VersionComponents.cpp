#include "setup/VersionComponents.h"

#include <cwchar>

namespace {

int32_t ReadHexComponent(const wchar_t* piece) {
    // long is 32 bits on Windows and wider elsewhere; clamp so both agree.
    long long value = std::wcstol(piece, nullptr, 16);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

} // namespace

void ReadVersionComponents(const wchar_t* version, int32_t (&components)[kComparedComponents]) {
    for (int32_t& c : components)
        c = 0;
    const wchar_t* p = version;
    if (*p == L'V' || *p == L'v')
        ++p;
    // Runs of dots separate pieces; leading and trailing dots give none. A
    // piece is read in place: wcstol stops at the dot that ends it.
    int count = 0;
    while (count < kComparedComponents) {
        while (*p == L'.')
            ++p;
        if (*p == L'\0')
            break;
        components[count++] = ReadHexComponent(p);
        while (*p != L'\0' && *p != L'.')
            ++p;
    }
}

bool VersionIsLower(const wchar_t* version, const wchar_t* reference) {
    int32_t mine[kComparedComponents];
    int32_t theirs[kComparedComponents];
    ReadVersionComponents(version, mine);
    ReadVersionComponents(reference, theirs);
    for (int i = 0; i < kComparedComponents; ++i) {
        if (theirs[i] > mine[i])
            return true;
        if (theirs[i] < mine[i])
            return false;
    }
    return false;
}
