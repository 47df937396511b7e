/*
 * Walks the subkeys of the machine's uninstall key and stops at the first whose display name
 * matches the product, giving back that entry's path and version as text. Registry values pass
 * through a fixed-size, zero-filled buffer, so the comparison and the copies can rely on
 * terminated text. The version comparison is separate and works on text alone, with the order
 * decided by VersionIsLower.
 */
#include "setup/FindInstalledVersion.h"

#include "common/BoundedFormat.h"
#include "common/Scoped.h"
#include "setup/VersionComponents.h"

#include <cwchar>

namespace {

const wchar_t kUninstallRoot[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kEntryPathFormat[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s";
const wchar_t kDisplayName[] = L"DisplayName";
const wchar_t kDisplayVersion[] = L"DisplayVersion";
const wchar_t kProductName[] = L"Orvane Ferrolux";

constexpr DWORD kKeyNameCapacity = 1024;
constexpr DWORD kDisplayNameBytes = 200;
constexpr DWORD kDisplayVersionBytes = 60;
// 60 bytes hold 30 two-byte characters; the terminator makes 31. The whole-buffer copy of the
// version relies on this equality.
static_assert(kInstalledVersionCapacity == kDisplayVersionBytes / sizeof(wchar_t) + 1,
              "the version output holds every version that can be read");

// A value read into `bytes` bytes, with one character more so that the text
// always ends with a NUL.
template <DWORD bytes> struct StringValue {
    wchar_t text[bytes / sizeof(wchar_t) + 1] = {};
};

// Reads a REG_SZ value of at most `bytes` bytes. The text ends at its first
// NUL or at the end of the data read; a value of another type or too large
// counts as absent.
template <DWORD bytes>
bool ReadStringValue(HKEY key, const wchar_t* name, StringValue<bytes>& value) {
    DWORD type = 0;
    // In bytes, not characters, and without the spare character, so a value that fills the limit
    // still leaves the final NUL untouched.
    DWORD size = bytes;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.text),
                            &size) == ERROR_SUCCESS &&
           type == REG_SZ;
}

} // namespace

int FindInstalledVersion(wchar_t (&version)[kInstalledVersionCapacity],
                         wchar_t (&keyPath)[kUninstallKeyPathCapacity]) {
    version[0] = L'\0';
    ScopedRegKey root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallRoot, 0, KEY_ENUMERATE_SUB_KEYS, root.put()) !=
        ERROR_SUCCESS)
        return 0;

    bool matched = false;
    for (DWORD index = 0; !matched; ++index) {
        wchar_t subkey[kKeyNameCapacity] = {};
        // Set again on each pass, because RegEnumKeyExW overwrites it with the length of the name
        // it read.
        DWORD length = kKeyNameCapacity;
        if (RegEnumKeyExW(root.get(), index, subkey, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;

        wchar_t entryPath[kUninstallKeyPathCapacity] = {};
        FormatBounded(entryPath, kUninstallKeyPathCapacity, kEntryPathFormat, subkey);
        ScopedRegKey entry;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, entryPath, 0, KEY_QUERY_VALUE, entry.put()) !=
            ERROR_SUCCESS)
            continue;

        StringValue<kDisplayNameBytes> name;
        if (!ReadStringValue(entry.get(), kDisplayName, name) || name.text[0] == L'\0' ||
            lstrcmpiW(name.text, kProductName) != 0)
            continue;

        matched = true;
        // The path is handed over before the version is read, so a result of 0 can still come with
        // a filled keyPath.
        wmemcpy(keyPath, entryPath, kUninstallKeyPathCapacity);
        StringValue<kDisplayVersionBytes> found;
        if (ReadStringValue(entry.get(), kDisplayVersion, found))
            wmemcpy(version, found.text, kInstalledVersionCapacity);
    }
    return version[0] == L'\0' ? 0 : 1;
}

int IsOlderVersion(const wchar_t* version, const wchar_t* reference) {
    // An unknown version counts as not older.
    if (version == nullptr || reference == nullptr)
        return 0;
    return VersionIsLower(version, reference) ? 1 : 0;
}
