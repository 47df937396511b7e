// A string value set in the real registry (the test prefix's, which child
// programs see) for the lifetime of the object. What was there before is put
// back afterwards: the old text, or no value when there was none.
#pragma once

#include <windows.h>

#include <string>

class RegistryValueChange {
  public:
    // name null: the key's default value. The key is created when missing.
    RegistryValueChange(HKEY root, std::wstring keyPath, const wchar_t* name,
                        const std::wstring& text);
    ~RegistryValueChange();
    RegistryValueChange(const RegistryValueChange&) = delete;
    RegistryValueChange& operator=(const RegistryValueChange&) = delete;

  private:
    HKEY root_;
    std::wstring keyPath_;
    std::wstring name_;
    bool hasName_;
    bool existed_ = false;
    std::wstring previous_;
};
