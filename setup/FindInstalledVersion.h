#pragma once

#include <string>

// Looks for the uninstall entry whose display name is "Orvane Ferrolux" (any
// letter case). version is emptied, then set to the entry's display version;
// keyPath is set to the entry's path under HKEY_LOCAL_MACHINE only when an
// entry matches. The first matching entry wins, even without a version.
// Returns 1 when a version was read, else 0.
int FindInstalledVersion(std::wstring& version, std::wstring& keyPath);

// 1 when version is lower than reference, 0 when it is equal or higher or
// when either is null. Versions are compared by hexadecimal components.
int IsOlderVersion(const wchar_t* version, const wchar_t* reference);
