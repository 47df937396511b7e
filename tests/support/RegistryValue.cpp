/*
 * Writes values through one checked call, the string form passing its text on as REG_SZ.
 */
#include "tests/support/RegistryValue.h"

#include <gtest/gtest.h>

void SetRegistryValue(HKEY key, const wchar_t* name, DWORD type, const void* data, size_t bytes) {
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data),
                                            static_cast<DWORD>(bytes)));
}

void SetRegistryString(HKEY key, const wchar_t* name, const std::wstring& text) {
    // Counts the terminating null: "ab" is stored as 6 bytes.
    SetRegistryValue(key, name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}
