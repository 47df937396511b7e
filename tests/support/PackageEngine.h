// Wine's own package engine as the kit tests drive it, the product's packages
// built for the tests (tests/kit/packages), and what an installation leaves
// in the registry view of the programs under test.
#pragma once

#include <windows.h>

#include <string>

// Product codes of the packages built for the tests.
extern const wchar_t kEarlierProductCode[]; // Orvane Ferrolux 2.0.4
extern const wchar_t kNewProductCode[];     // Orvane Ferrolux 2.1.0

// Windows path of a package built for the tests, e.g. FixturePackage(L"2.0.4").
std::wstring FixturePackage(const wchar_t* version);

// Runs system32\msiexec.exe with the arguments and waits up to timeoutMs.
// Returns its exit code, or -1 when it could not start or did not end in time.
long RunPackageEngine(const std::wstring& arguments, DWORD timeoutMs = 180000);

// "DisplayVersion" of the uninstall entry named by the key (a product code in
// braces), empty when there is no such entry.
std::wstring UninstallEntryVersion(const std::wstring& keyName);

// Where the packages put the product: Program Files (x86)\Orvane\Ferrolux.
std::wstring ProductFolder();

bool FileExists(const std::wstring& path);
