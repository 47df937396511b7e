// Writes a value into an open key of the real registry, as the sample
// machines are laid out; a write that fails fails the test.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

void SetRegistryValue(HKEY key, const wchar_t* name, DWORD type, const void* data, size_t bytes);
void SetRegistryString(HKEY key, const wchar_t* name, const std::wstring& text);
