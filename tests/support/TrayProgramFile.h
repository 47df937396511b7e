// What marks a folder as an old installation of the tray program: its file.
#pragma once

#include "tests/support/TempFolder.h"

#include <string>

inline void WriteTrayProgram(const TempFolder& temp, const std::wstring& folder = L"old") {
    temp.WriteFile(folder + L"\\FerroluxApp.exe", "tray");
}
