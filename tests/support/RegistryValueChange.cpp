/*
 * Swaps in a REG_SZ value on construction and undoes it on destruction. The constructor reads the
 * old text before it writes the new one. Whether that read succeeded decides if the destructor
 * writes the text back or deletes the value.
 */
#include "tests/support/RegistryValueChange.h"

#include <gtest/gtest.h>

namespace {

LSTATUS SetText(HKEY root, const std::wstring& keyPath, const wchar_t* name,
                const std::wstring& text) {
    return RegSetKeyValueW(root, keyPath.c_str(), name, REG_SZ, text.c_str(),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

} // namespace

RegistryValueChange::RegistryValueChange(HKEY root, std::wstring keyPath, const wchar_t* name,
                                         const std::wstring& text)
    : root_(root), keyPath_(std::move(keyPath)), name_(name ? name : L""), hasName_(name) {
    wchar_t previous[2048] = {};
    DWORD size = sizeof(previous);
    existed_ = RegGetValueW(root_, keyPath_.c_str(), name, RRF_RT_REG_SZ, nullptr, previous,
                            &size) == ERROR_SUCCESS;
    previous_ = previous;
    EXPECT_EQ(ERROR_SUCCESS, SetText(root_, keyPath_, name, text))
        << "cannot set a registry value of the test prefix";
}

RegistryValueChange::~RegistryValueChange() {
    // name_ is empty for a null name as well, so hasName_ decides whether null is passed again.
    const wchar_t* name = hasName_ ? name_.c_str() : nullptr;
    if (existed_)
        SetText(root_, keyPath_, name, previous_);
    else
        RegDeleteKeyValueW(root_, keyPath_.c_str(), name);
}
