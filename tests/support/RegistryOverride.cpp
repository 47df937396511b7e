/*
 * Redirects HKEY_LOCAL_MACHINE for this process to a scratch key under HKEY_CURRENT_USER, which
 * the destructor deletes. The helper methods address HKEY_LOCAL_MACHINE as the code under test
 * does and so reach the same scratch key, while CopyFromMachine lifts the redirection briefly to
 * fetch a real value. The redirection belongs to the whole process: a second object would replace
 * the first one's, and its end would restore the real key for both.
 */
#include "tests/support/RegistryOverride.h"

#include "common/Scoped.h"

#include <shlwapi.h>

#include <gtest/gtest.h>

namespace {
const wchar_t kTestRoot[] = L"Software\\FerroluxKitTests\\";
int g_sequence = 0;
} // namespace

RegistryOverride::RegistryOverride() {
    // Process identifier and counter keep the keys of parallel processes and of successive objects
    // apart, e.g. 1234-1 and 1234-2.
    path_ =
        kTestRoot + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++g_sequence);
    EXPECT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, key_.put(), nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_LOCAL_MACHINE, key_.get()));
}

RegistryOverride::~RegistryOverride() {
    // The redirection ends first and the handle is closed before the key is deleted. SHDeleteKeyW
    // also removes the subkeys that tests have created.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    key_.reset();
    SHDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
}

void RegistryOverride::CreateKey(const std::wstring& keyPath) {
    ScopedRegKey key;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
}

void RegistryOverride::SetString(const std::wstring& keyPath, const wchar_t* name,
                                 const std::wstring& text, DWORD type) {
    // The registry counts bytes and includes the terminator: "ab" is stored with (2 + 1) * 2 = 6
    // bytes.
    SetBytes(keyPath, name, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)),
             type);
}

void RegistryOverride::SetBytes(const std::wstring& keyPath, const wchar_t* name, const void* data,
                                DWORD size, DWORD type) {
    ScopedRegKey key;
    // An existing key is opened with its other values intact, so several values can be set one
    // after another.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size));
}

void RegistryOverride::CopyFromMachine(const std::wstring& keyPath, const wchar_t* name) {
    BYTE data[4096];
    DWORD size = sizeof(data);
    DWORD type = 0;
    // Until the redirection is set again below, the whole process sees the real registry, other
    // threads included.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    ScopedRegKey machine;
    LSTATUS read = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0,
                                 KEY_QUERY_VALUE | KEY_WOW64_64KEY, machine.put());
    if (read == ERROR_SUCCESS)
        read = RegQueryValueExW(machine.get(), name, nullptr, &type, data, &size);
    // Set again before the result is checked, because a failing ASSERT_EQ leaves the method. A
    // value larger than the 4096-byte buffer also ends there, with ERROR_MORE_DATA.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, key_.get());
    ASSERT_EQ(ERROR_SUCCESS, read) << "the machine has no value to copy";
    SetBytes(keyPath, name, data, size, type);
}

bool RegistryOverride::KeyExists(const std::wstring& keyPath) const {
    ScopedRegKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, key.put()) ==
           ERROR_SUCCESS;
}

bool RegistryOverride::ValueExists(const std::wstring& keyPath, const wchar_t* name) const {
    return RegGetValueW(HKEY_LOCAL_MACHINE, keyPath.c_str(), name, RRF_RT_ANY, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

std::wstring RegistryOverride::GetString(const std::wstring& keyPath, const wchar_t* name) const {
    // The zeroed buffer makes a missing value read as an empty string; ValueExists tells it from a
    // stored empty one.
    wchar_t text[2048] = {};
    DWORD size = sizeof(text);
    RegGetValueW(HKEY_LOCAL_MACHINE, keyPath.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size);
    return text;
}
