#pragma once

#include <windows.h>

// What tells a file or folder apart from every other on the machine: the
// serial number of its volume and its identifier there. The identifier has
// 128 bits where the system gives them (Windows 8 and later: ReFS and FAT
// need all of them), else it is the 64-bit file index.
struct FileIdentity {
    ULONGLONG volume;
    BYTE id[16];
};

// Read through a handle opened with any access, even none.
bool ReadFileIdentity(HANDLE object, FileIdentity& identity);

bool IsSameFile(const FileIdentity& one, const FileIdentity& other);
