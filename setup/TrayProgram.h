#pragma once

// The file name of the product's tray program: the process Setup ends, the
// target of the old Start-menu shortcut, and what marks a folder as the old
// installation.
inline constexpr wchar_t kTrayProgramName[] = L"FerroluxApp.exe";
