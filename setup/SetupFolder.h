#pragma once

#include <windows.h>

// Characters of the running program's path, terminator included.
constexpr DWORD kSetupPathCapacity = 1024;

// The folder of the running program, without a trailing backslash; empty
// when its path holds no backslash. False, with folder empty, when the path
// cannot be read or fills the buffer: a cut path would name another folder.
bool ReadSetupFolder(wchar_t (&folder)[kSetupPathCapacity]);
