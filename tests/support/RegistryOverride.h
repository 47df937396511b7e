// Redirects HKEY_LOCAL_MACHINE of this process to an empty private key for
// the lifetime of the object, so a test can lay out the machine's registry as
// it needs. The key and everything under it is deleted afterwards.
#pragma once

#include "common/Scoped.h"

#include <windows.h>

#include <string>
#include <vector>

class RegistryOverride {
  public:
    RegistryOverride();
    ~RegistryOverride();
    RegistryOverride(const RegistryOverride&) = delete;
    RegistryOverride& operator=(const RegistryOverride&) = delete;

    // Writers under the redirected HKEY_LOCAL_MACHINE; keys are created as needed.
    void CreateKey(const std::wstring& keyPath);
    void SetString(const std::wstring& keyPath, const wchar_t* name, const std::wstring& text,
                   DWORD type = REG_SZ);
    void SetBytes(const std::wstring& keyPath, const wchar_t* name, const void* data, DWORD size,
                  DWORD type);
    // Copies a value of the machine's own registry (its 64-bit view) into
    // the redirected one, where it is the same for every test.
    void CopyFromMachine(const std::wstring& keyPath, const wchar_t* name);
    // Readers: whether a key or value exists, and a string value's text.
    bool KeyExists(const std::wstring& keyPath) const;
    bool ValueExists(const std::wstring& keyPath, const wchar_t* name) const;
    std::wstring GetString(const std::wstring& keyPath, const wchar_t* name) const;

  private:
    std::wstring path_;
    ScopedRegKey key_;
};
