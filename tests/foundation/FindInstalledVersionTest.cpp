/*
 * Runs FindInstalledVersion against uninstall entries laid out in the registry through a
 * RegistryOverride. Each table row names the entries to create, the expected result and both
 * expected outputs. The outputs start with marker texts, which separates an output that was
 * emptied from one that was left alone. A last test covers the case in which the Uninstall key
 * itself was not created.
 */
#include "setup/FindInstalledVersion.h"

#include "tests/support/RegistryOverride.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct Value {
    std::wstring data; // raw UTF-16 units, written without adding a terminator
    DWORD type = REG_SZ;
};
// The NUL becomes part of the string, so size() counts it and Lay writes it; a Value built
// directly from "2.0.3" is stored without one.
Value Text(const std::wstring& text, DWORD type = REG_SZ) {
    return {text + L'\0', type};
}

// An empty optional means the value is not written at all, which differs from a value holding
// empty text.
struct Entry {
    const wchar_t* key;
    std::optional<Value> name;
    std::optional<Value> version;
};

// A result of 0 can still come with a matchedKey: the display name matched, but the version was
// absent, of another type or too long.
struct LookupCase {
    const char* what;
    std::vector<Entry> entries;
    int result;
    std::wstring version;
    const wchar_t* matchedKey; // null: the key path output keeps what it held
};

void Lay(RegistryOverride& registry, const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        std::wstring path = kUninstall + L"\\" + e.key;
        // Created even when both values are absent, so the lookup meets a key with nothing to
        // read.
        registry.CreateKey(path);
        if (e.name)
            registry.SetBytes(path, L"DisplayName", e.name->data.data(),
                              static_cast<DWORD>(e.name->data.size() * sizeof(wchar_t)),
                              e.name->type);
        if (e.version)
            registry.SetBytes(path, L"DisplayVersion", e.version->data.data(),
                              static_cast<DWORD>(e.version->data.size() * sizeof(wchar_t)),
                              e.version->type);
    }
}

TEST(FindInstalledVersion, FindsTheProductEntryByItsDisplayName) {
    const std::wstring v29(29, L'9');
    // One character past the longest version accepted: 29 are returned whole, while 30 give result
    // 0 and an empty version, not a cut one.
    const std::wstring v30(30, L'9');
    // In the "first match" rows the expected key is both created first and first by name
    // regardless of letter case, so the rows do not tell those two orders apart.
    const LookupCase cases[] = {
        {"match",
         {{L"Other", Text(L"Other"), Text(L"1.0")},
          {L"{Ferrolux}", Text(L"Orvane Ferrolux"), Text(L"2.0.3")}},
         1,
         L"2.0.3",
         L"{Ferrolux}"},
        {"name in other letter case",
         {{L"F", Text(L"ORVANE ferrolux"), Text(L"2.1")}},
         1,
         L"2.1",
         L"F"},
        {"trailing blank", {{L"F", Text(L"Orvane Ferrolux "), Text(L"2.1")}}, 0, L"", nullptr},
        {"name of another type",
         {{L"F", Text(L"Orvane Ferrolux", REG_EXPAND_SZ), Text(L"2.1")}},
         0,
         L"",
         nullptr},
        {"empty name", {{L"F", Text(L""), Text(L"2.1")}}, 0, L"", nullptr},
        {"name too long", {{L"F", Text(std::wstring(100, L'x')), Text(L"2.1")}}, 0, L"", nullptr},
        {"no name", {{L"F", std::nullopt, Text(L"2.1")}}, 0, L"", nullptr},
        {"version of another type",
         {{L"F", Text(L"Orvane Ferrolux"), Text(L"2.1", REG_EXPAND_SZ)}},
         0,
         L"",
         L"F"},
        {"no version", {{L"F", Text(L"Orvane Ferrolux"), std::nullopt}}, 0, L"", L"F"},
        {"version of 29 characters", {{L"F", Text(L"Orvane Ferrolux"), Text(v29)}}, 1, v29, L"F"},
        {"version of 30 characters", {{L"F", Text(L"Orvane Ferrolux"), Text(v30)}}, 0, L"", L"F"},
        {"version stored without terminator",
         {{L"F", Text(L"Orvane Ferrolux"), Value{L"2.0.3"}}},
         1,
         L"2.0.3",
         L"F"},
        {"text ends at the first NUL",
         {{L"F", Text(L"Orvane Ferrolux"), Text(std::wstring(L"2.0.3\0junk", 10))}},
         1,
         L"2.0.3",
         L"F"},
        {"first match wins even without a version",
         {{L"A", Text(L"Orvane Ferrolux"), std::nullopt},
          {L"B", Text(L"Orvane Ferrolux"), Text(L"2.0.5")}},
         0,
         L"",
         L"A"},
        {"first match wins",
         {{L"a", Text(L"orvane ferrolux"), Text(L"1.0")},
          {L"B", Text(L"Orvane Ferrolux"), Text(L"2.0.5")}},
         1,
         L"1.0",
         L"a"},
        {"no entries", {}, 0, L"", nullptr},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.what);
        RegistryOverride registry;
        registry.CreateKey(kUninstall);
        Lay(registry, c.entries);
        // "stale" must be gone after every call, replaced by the version or by empty text, whereas
        // "kept" must survive unless a display name matched.
        wchar_t version[kInstalledVersionCapacity] = L"stale";
        wchar_t keyPath[kUninstallKeyPathCapacity] = L"kept";
        EXPECT_EQ(c.result, FindInstalledVersion(version, keyPath));
        EXPECT_EQ(c.version, version);
        EXPECT_EQ(c.matchedKey ? kUninstall + L"\\" + c.matchedKey : L"kept", keyPath);
    }
}

// The override is left without the Uninstall key, and the outputs must look just as they do when
// no entry matches: version emptied, key path untouched.
TEST(FindInstalledVersion, WithoutTheUninstallKeyFindsNothing) {
    RegistryOverride registry;
    wchar_t version[kInstalledVersionCapacity] = L"stale";
    wchar_t keyPath[kUninstallKeyPathCapacity] = L"kept";
    EXPECT_EQ(0, FindInstalledVersion(version, keyPath));
    EXPECT_EQ(std::wstring(L""), version);
    EXPECT_EQ(std::wstring(L"kept"), keyPath);
}

} // namespace
