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
constexpr size_t kKeyPathCapacity = 1024;
constexpr DWORD kDisplayNameBytes = 200;
constexpr DWORD kDisplayVersionBytes = 60;

// Reads a REG_SZ value into a buffer of `bytes` bytes. The text ends at its
// first NUL or at the end of the data read; a value of another type or too
// large for the buffer counts as absent.
template <DWORD bytes> bool ReadStringValue(HKEY key, const wchar_t* name, std::wstring& text) {
    wchar_t buffer[bytes / sizeof(wchar_t)] = {};
    DWORD type = 0;
    DWORD size = bytes;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    text.assign(buffer, wcsnlen(buffer, size / sizeof(wchar_t)));
    return true;
}

} // namespace

int FindInstalledVersion(std::wstring& version, std::wstring& keyPath) {
    version.clear();
    ScopedRegKey root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallRoot, 0, KEY_ENUMERATE_SUB_KEYS, root.put()) !=
        ERROR_SUCCESS)
        return 0;

    bool matched = false;
    for (DWORD index = 0; !matched; ++index) {
        wchar_t subkey[kKeyNameCapacity] = {};
        DWORD length = kKeyNameCapacity;
        if (RegEnumKeyExW(root.get(), index, subkey, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;

        wchar_t entryPath[kKeyPathCapacity] = {};
        FormatBounded(entryPath, kKeyPathCapacity, kEntryPathFormat, subkey);
        ScopedRegKey entry;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, entryPath, 0, KEY_QUERY_VALUE, entry.put()) !=
            ERROR_SUCCESS)
            continue;

        std::wstring name;
        if (!ReadStringValue<kDisplayNameBytes>(entry.get(), kDisplayName, name) || name.empty() ||
            lstrcmpiW(name.c_str(), kProductName) != 0)
            continue;

        matched = true;
        keyPath = entryPath;
        std::wstring found;
        if (ReadStringValue<kDisplayVersionBytes>(entry.get(), kDisplayVersion, found))
            version = found;
    }
    return version.empty() ? 0 : 1;
}

int IsOlderVersion(const wchar_t* version, const wchar_t* reference) {
    if (version == nullptr || reference == nullptr)
        return 0;
    return VersionIsLower(version, reference) ? 1 : 0;
}
