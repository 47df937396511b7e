#include "setup/IsRemovableFolder.h"

#include "common/BoundedFormat.h"
#include "common/Scoped.h"
#include "setup/FileIdentity.h"
#include "setup/SetupFolder.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>

namespace {

// Characters of every path handled here, terminator included.
constexpr DWORD kPathCapacity = 1024;
using Path = wchar_t[kPathCapacity];
// A path of kPathCapacity characters has at most this many folders.
constexpr size_t kMostFolders = kPathCapacity / 2;

const wchar_t kWholePath[] = L"%s";
const wchar_t kDriveFolder[] = L"%c:\\%s";
// Besides control characters and the separator: what no file name holds, and
// '%', which would stand for an environment variable.
const wchar_t kNotInNames[] = L"<>:\"/|?*%";
// GetFinalPathNameByHandleW's form of a path on a drive letter.
const wchar_t kFinalDrivePrefix[] = L"\\\\?\\";

// How far a protected folder keeps the removal away.
enum class Reach {
    kItselfAndAbove, // neither it nor any folder above it is removed
    kNeverEntered,   // nor anything inside it
};

struct ShellFolder {
    int id;
    Reach reach;
    // The 32-bit folders of 64-bit Windows: a 32-bit Windows may not name them.
    bool onlyOn64BitWindows;
};
const ShellFolder kShellFolders[] = {
    {CSIDL_WINDOWS, Reach::kNeverEntered, false},
    {CSIDL_SYSTEM, Reach::kNeverEntered, false},
    {CSIDL_SYSTEMX86, Reach::kNeverEntered, true},
    {CSIDL_PROGRAM_FILES, Reach::kItselfAndAbove, false},
    {CSIDL_PROGRAM_FILESX86, Reach::kItselfAndAbove, true},
    {CSIDL_PROGRAM_FILES_COMMON, Reach::kItselfAndAbove, false},
    {CSIDL_PROGRAM_FILES_COMMONX86, Reach::kItselfAndAbove, true},
    {CSIDL_COMMON_APPDATA, Reach::kItselfAndAbove, false},
    {CSIDL_PROFILE, Reach::kItselfAndAbove, false},
    // They hold the shortcuts.
    {CSIDL_COMMON_PROGRAMS, Reach::kNeverEntered, false},
    {CSIDL_PROGRAMS, Reach::kNeverEntered, false},
    {CSIDL_COMMON_DESKTOPDIRECTORY, Reach::kItselfAndAbove, false},
    {CSIDL_DESKTOPDIRECTORY, Reach::kItselfAndAbove, false},
};

// Protected folders the shell does not name, read from the machine's 64-bit
// registry view: the 64-bit Program Files folders, which a 32-bit program on
// 64-bit Windows is told nothing of (neither they nor any folder above them is
// removed), and the root of the user profiles.
struct MachineFolder {
    const wchar_t* key;
    const wchar_t* value;
};
const wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const MachineFolder kProgramFiles[] = {
    {kCurrentVersion, L"ProgramFilesDir"},
    {kCurrentVersion, L"CommonFilesDir"},
};
const MachineFolder kProfiles = {L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                                 L"ProfilesDirectory"};

// The system's own folders at the root of the folder's drive; where one is
// missing there is nothing to protect.
const wchar_t* const kDriveRootFolders[] = {L"System Volume Information", L"Recovery",
                                            L"$Recycle.Bin", L"Config.Msi"};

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

// How a folder is opened to read its identity: a protected folder where it
// really lies, links followed; the folders of the one to be removed as they
// are, as the removal holds them (a link among them refuses the removal).
constexpr DWORD kFollowed = FILE_FLAG_BACKUP_SEMANTICS;
constexpr DWORD kItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// No access is asked for but the attributes, which listing the folder above grants.
ScopedHandle OpenToCompare(const wchar_t* path, DWORD how) {
    return ScopedHandle(CreateFileW(path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, how, nullptr));
}

bool ReadIdentity(const wchar_t* path, DWORD how, FileIdentity& identity) {
    ScopedHandle object = OpenToCompare(path, how);
    return object && ReadFileIdentity(object.get(), identity);
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The folder to be removed: its text, and the identities of the folders its
// path passes through, from the drive's root (0) down to itself (depth - 1).
struct Candidate {
    Path text;
    FileIdentity folders[kMostFolders];
    size_t depth;
};

bool ReadCandidate(const wchar_t* folder, Candidate& candidate) {
    if (!Normalize(folder, candidate.text))
        return false;
    Path walked;
    if (!FormatBounded(walked, kPathCapacity, kWholePath, folder))
        return false;
    // The root first, with its separator; then each folder below it.
    size_t end = 3;
    candidate.depth = 0;
    for (;;) {
        const wchar_t kept = walked[end];
        walked[end] = L'\0';
        if (candidate.depth == kMostFolders ||
            !ReadIdentity(walked, kItself, candidate.folders[candidate.depth++]))
            return false;
        walked[end] = kept;
        if (kept == L'\0')
            return true;
        do
            ++end;
        while (walked[end] != L'\0' && walked[end] != L'\\');
    }
}

constexpr size_t kNowhere = static_cast<size_t>(-1);

// Where in the candidate's path the folder lies, or kNowhere.
size_t PlaceOf(const Candidate& candidate, const FileIdentity& folder) {
    for (size_t i = 0; i < candidate.depth; ++i)
        if (IsSameFile(candidate.folders[i], folder))
            return i;
    return kNowhere;
}

using FinalPathOf = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// Whether the candidate is the folder held or a folder above where it really
// lies; false with `known` false when that cannot be told. Windows XP gives
// no folder's real path: there the text comparison decides alone.
bool HoldsByIdentity(const Candidate& candidate, HANDLE folder, bool& known) {
    const auto finalPathOf = reinterpret_cast<FinalPathOf>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
    known = true;
    if (!finalPathOf)
        return false;
    Path real;
    const DWORD length = finalPathOf(folder, real, kPathCapacity, 0);
    const size_t prefix = wcslen(kFinalDrivePrefix);
    if (length == 0 || length >= kPathCapacity || wcsncmp(real, kFinalDrivePrefix, prefix) != 0 ||
        !IsDriveLetter(real[prefix]) || real[prefix + 1] != L':') {
        known = false;
        return false;
    }
    const FileIdentity& itself = candidate.folders[candidate.depth - 1];
    // From the folder itself up to the folder below its drive's root: the
    // root itself is never removed.
    for (size_t end = length; end > prefix + 3; --end) {
        if (end != length && real[end] != L'\\')
            continue;
        const wchar_t kept = real[end];
        real[end] = L'\0';
        FileIdentity above;
        if (!ReadIdentity(real, kFollowed, above)) {
            known = false;
            return false;
        }
        if (IsSameFile(above, itself))
            return true;
        real[end] = kept;
    }
    return false;
}

// The judgement of one protected folder: whether it lets the candidate be
// removed. `placed` receives where in the candidate's path it lies.
bool Allows(const Candidate& candidate, const wchar_t* folder, Reach reach, size_t& placed) {
    placed = kNowhere;
    Path text;
    if (!Normalize(folder, text))
        return false;
    if (IsWithin(text, candidate.text) ||
        (reach == Reach::kNeverEntered && IsWithin(candidate.text, text)))
        return false;
    ScopedHandle opened = OpenToCompare(folder, kFollowed);
    if (!opened)
        return IsMissing(GetLastError());
    FileIdentity identity;
    if (!ReadFileIdentity(opened.get(), identity))
        return false;
    placed = PlaceOf(candidate, identity);
    if (placed == candidate.depth - 1 || (reach == Reach::kNeverEntered && placed != kNowhere))
        return false;
    bool known = false;
    return !HoldsByIdentity(candidate, opened.get(), known) && known;
}

bool Allows(const Candidate& candidate, const wchar_t* folder, Reach reach) {
    size_t placed;
    return Allows(candidate, folder, reach, placed);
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

bool Is64BitWindows() {
    SYSTEM_INFO system;
    GetNativeSystemInfo(&system);
    return system.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
}

bool ReadShellFolder(int id, Path& folder) {
    folder[0] = L'\0';
    return SUCCEEDED(SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, folder)) &&
           folder[0] != L'\0';
}

// The user's own profile may be cleaned up inside, the rest of the profiles'
// root is never entered: compared by identity alone, which tells where the
// folder lies below the root on every system.
bool AllowsProfiles(const Candidate& candidate) {
    Path profiles;
    Path own;
    size_t profilesAt;
    size_t ownAt;
    if (!ReadMachineFolder(kProfiles, profiles) || !ReadShellFolder(CSIDL_PROFILE, own) ||
        !Allows(candidate, own, Reach::kItselfAndAbove, ownAt) ||
        !Allows(candidate, profiles, Reach::kItselfAndAbove, profilesAt))
        return false;
    return profilesAt == kNowhere || (ownAt != kNowhere && ownAt > profilesAt);
}

} // namespace

bool IsRemovableFolder(const wchar_t* folder, bool& missing) {
    missing = false;
    Candidate candidate;
    if (!IsCanonicalLocalPath(folder))
        return false;
    if (!ReadCandidate(folder, candidate)) {
        missing = IsMissing(GetLastError());
        return false;
    }

    // An unknown Setup folder could be any of them.
    wchar_t setupFolder[kSetupPathCapacity];
    if (!ReadSetupFolder(setupFolder) ||
        (setupFolder[0] != L'\0' && !Allows(candidate, setupFolder, Reach::kItselfAndAbove)))
        return false;
    const bool all = Is64BitWindows();
    for (const ShellFolder& shell : kShellFolders) {
        Path protectedFolder;
        if (!ReadShellFolder(shell.id, protectedFolder)) {
            if (all || !shell.onlyOn64BitWindows)
                return false;
        } else if (!Allows(candidate, protectedFolder, shell.reach)) {
            return false;
        }
    }
    for (const MachineFolder& where : kProgramFiles) {
        Path protectedFolder;
        if (!ReadMachineFolder(where, protectedFolder) ||
            !Allows(candidate, protectedFolder, Reach::kItselfAndAbove))
            return false;
    }
    for (const wchar_t* name : kDriveRootFolders) {
        Path protectedFolder;
        if (!FormatBounded(protectedFolder, kPathCapacity, kDriveFolder, folder[0], name) ||
            !Allows(candidate, protectedFolder, Reach::kNeverEntered))
            return false;
    }
    return AllowsProfiles(candidate);
}
