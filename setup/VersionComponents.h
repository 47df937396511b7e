#pragma once

#include <cstdint>

// Components of a version text that take part in a comparison.
constexpr int kComparedComponents = 9;

// Reads up to kComparedComponents components of a version such as "V2.0.3a":
// one leading "V" or "v" is skipped, the rest is split at runs of dots and
// each piece is read as a hexadecimal number the way wcstol reads it, clamped
// to 32 bits. Components that are missing are 0.
void ReadVersionComponents(const wchar_t* version, int32_t (&components)[kComparedComponents]);

// True when version is lower than reference, comparing the first
// kComparedComponents components.
bool VersionIsLower(const wchar_t* version, const wchar_t* reference);
