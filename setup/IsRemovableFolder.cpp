#include "setup/IsRemovableFolder.h"

#include "common/BoundedFormat.h"
#include "common/Scoped.h"
#include "setup/SetupFolder.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>

namespace {

// Characters of every path handled here, terminator included.
constexpr DWORD kPathCapacity = 1024;
using Path = wchar_t[kPathCapacity];

const wchar_t kWholePath[] = L"%s";
// Besides control characters and the separator: what no file name holds, and
// '%', which would stand for an environment variable.
const wchar_t kNotInNames[] = L"<>:\"/|?*%";

// Folders that are never removed, nor any folder above one of them.
const int kProtectedFolders[] = {
    CSIDL_WINDOWS,
    CSIDL_SYSTEM,
    CSIDL_SYSTEMX86,
    CSIDL_PROGRAM_FILES,
    CSIDL_PROGRAM_FILESX86,
    CSIDL_PROGRAM_FILES_COMMON,
    CSIDL_PROGRAM_FILES_COMMONX86,
    CSIDL_COMMON_APPDATA,
    CSIDL_PROFILE,
    CSIDL_COMMON_PROGRAMS,
    CSIDL_PROGRAMS,
    CSIDL_COMMON_DESKTOPDIRECTORY,
    CSIDL_DESKTOPDIRECTORY,
};
// Nothing inside these is removed either: they hold the shortcuts.
const int kShortcutFolders[] = {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS};

// Protected folders the shell does not name: the 64-bit Program Files folders,
// which a 32-bit program on 64-bit Windows is told nothing of, and the root of
// the user profiles. Read from the machine's 64-bit registry view.
struct MachineFolder {
    const wchar_t* key;
    const wchar_t* value;
};
const MachineFolder kMachineFolders[] = {
    {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"ProgramFilesDir"},
    {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", L"CommonFilesDir"},
    {L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", L"ProfilesDirectory"},
};

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "X:\name[\name...]", each name of characters a file name may hold and
// ending in neither a dot nor a blank, which the system would drop ("." and
// ".." included).
bool IsPlainLocalPath(const wchar_t* path, size_t length) {
    if (length < 4 || !IsDriveLetter(path[0]) || path[1] != L':' || path[2] != L'\\')
        return false;
    wchar_t previous = L'\\';
    for (size_t i = 3; i <= length; ++i) {
        const wchar_t c = path[i];
        if (c == L'\\' || c == L'\0') {
            if (previous == L'\\' || previous == L'.' || previous == L' ')
                return false;
        } else if (c < L' ' || wcschr(kNotInNames, c) != nullptr) {
            return false;
        }
        previous = c;
    }
    return true;
}

// Paths compare without regard to letter case, as the file system names them.
void ToUpper(Path& path) {
    CharUpperBuffW(path, static_cast<DWORD>(wcslen(path)));
}

// The path's long form (short 8.3 names spelled out), or the path itself where
// it does not exist, in capitals and without a trailing backslash unless it is
// a drive root. False when it does not fit.
bool Normalize(const wchar_t* path, Path& normal) {
    const DWORD length = GetLongPathNameW(path, normal, kPathCapacity);
    if (length >= kPathCapacity ||
        (length == 0 && !FormatBounded(normal, kPathCapacity, kWholePath, path)))
        return false;
    const size_t end = wcslen(normal);
    if (end > 3 && normal[end - 1] == L'\\')
        normal[end - 1] = L'\0';
    ToUpper(normal);
    return true;
}

// Whether inner is outer or lies inside it; both normalized.
bool IsWithin(const wchar_t* inner, const wchar_t* outer) {
    const size_t length = wcslen(outer);
    return wcsncmp(inner, outer, length) == 0 &&
           (inner[length] == L'\0' || inner[length] == L'\\' || outer[length - 1] == L'\\');
}

// Whether removing candidate (normalized) would remove the protected folder;
// a folder that cannot be compared counts as inside.
bool Holds(const Path& candidate, const wchar_t* folder) {
    Path normal;
    if (folder[0] == L'\0')
        return false;
    return !Normalize(folder, normal) || IsWithin(normal, candidate);
}

bool ReadMachineFolder(const MachineFolder& where, Path& folder) {
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, where.key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      key.put()) != ERROR_SUCCESS)
        return false;
    Path value = {};
    DWORD type = 0;
    DWORD size = sizeof(value) - sizeof(wchar_t); // keeps the text terminated
    if (RegQueryValueExW(key.get(), where.value, nullptr, &type, reinterpret_cast<BYTE*>(value),
                         &size) != ERROR_SUCCESS)
        return false;
    if (type == REG_EXPAND_SZ) {
        const DWORD length = ExpandEnvironmentStringsW(value, folder, kPathCapacity);
        return length != 0 && length <= kPathCapacity;
    }
    return type == REG_SZ && FormatBounded(folder, kPathCapacity, kWholePath, value);
}

bool IsCanonicalLocalPath(const wchar_t* folder) {
    const size_t length = wcsnlen(folder, kPathCapacity);
    if (length >= kPathCapacity || !IsPlainLocalPath(folder, length))
        return false;
    // What the system makes of it must be the path as written: this also
    // turns away device names such as "CON", which it resolves elsewhere.
    Path written;
    Path full;
    const DWORD fullLength = GetFullPathNameW(folder, kPathCapacity, full, nullptr);
    if (fullLength == 0 || fullLength >= kPathCapacity ||
        !FormatBounded(written, kPathCapacity, kWholePath, folder))
        return false;
    ToUpper(written);
    ToUpper(full);
    const wchar_t root[] = {folder[0], L':', L'\\', L'\0'};
    return wcscmp(written, full) == 0 && GetDriveTypeW(root) == DRIVE_FIXED;
}

} // namespace

bool IsRemovableFolder(const wchar_t* folder) {
    Path candidate;
    if (!IsCanonicalLocalPath(folder) || !Normalize(folder, candidate))
        return false;

    // An unknown Setup folder could be any of them.
    wchar_t setupFolder[kSetupPathCapacity];
    if (!ReadSetupFolder(setupFolder) || Holds(candidate, setupFolder))
        return false;
    for (const int id : kProtectedFolders) {
        Path protectedFolder = {};
        if (SUCCEEDED(
                SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, protectedFolder)) &&
            Holds(candidate, protectedFolder))
            return false;
    }
    for (const MachineFolder& where : kMachineFolders) {
        Path protectedFolder;
        if (ReadMachineFolder(where, protectedFolder) && Holds(candidate, protectedFolder))
            return false;
    }
    for (const int id : kShortcutFolders) {
        Path shortcuts = {};
        Path normal;
        if (SUCCEEDED(SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, shortcuts)) &&
            shortcuts[0] != L'\0' && (!Normalize(shortcuts, normal) || IsWithin(candidate, normal)))
            return false;
    }
    return true;
}
