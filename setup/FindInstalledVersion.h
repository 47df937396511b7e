#pragma once

#include <cstddef>

// Characters of the version output, terminator included: the display version
// is read into 60 bytes, which a value stored without a terminator may fill.
constexpr size_t kInstalledVersionCapacity = 31;
// Characters of the key path output, terminator included.
constexpr size_t kUninstallKeyPathCapacity = 1024;

// Looks for the uninstall entry whose display name is "Orvane Ferrolux" (any
// letter case). version is emptied, then set to the entry's display version;
// keyPath is set to the entry's path under HKEY_LOCAL_MACHINE only when an
// entry matches. The first matching entry wins, even without a version.
// Returns 1 when a version was read, else 0.
int FindInstalledVersion(wchar_t (&version)[kInstalledVersionCapacity],
                         wchar_t (&keyPath)[kUninstallKeyPathCapacity]);

// 1 when version is lower than reference, 0 when it is equal or higher or
// when either is null. Versions are compared by hexadecimal components.
int IsOlderVersion(const wchar_t* version, const wchar_t* reference);
