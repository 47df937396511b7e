#pragma once

#include <windows.h>

// Characters of the running program's path, terminator included.
constexpr DWORD kSetupPathCapacity = 1024;

// The folder of the running program, without a trailing backslash. False,
// with folder empty, when the path cannot be read, fills the buffer (a cut
// path would name another folder) or is not a full path "X:\..." or
// "\\server\share\..." (Wine names a program on a share "UNC\server\...",
// which would be taken relative to the current folder).
bool ReadSetupFolder(wchar_t (&folder)[kSetupPathCapacity]);
