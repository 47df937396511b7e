#include "setup/ProtectedFolders.h"

#include "common/BoundedFormat.h"
#include "common/Scoped.h"
#include "setup/NewerFunction.h"
#include "setup/PathForms.h"
#include "setup/SetupFolder.h"

#include <shlobj.h>

#include <cwchar>

namespace {

const wchar_t kWholePath[] = L"%s";
const wchar_t kDriveFolder[] = L"%c:\\%s";
// GetFinalPathNameByHandleW's forms of a path on a drive letter and on a share.
const wchar_t kFinalPrefix[] = L"\\\\?\\";
const wchar_t kFinalSharePrefix[] = L"\\\\?\\UNC\\";
const wchar_t kSharePath[] = L"\\\\%s";

enum class Kind {
    kRequired, // every Windows has it
    kOptional, // no hindrance where this system does not name it
    kOnly64,   // the 32-bit folders of 64-bit Windows, which a 32-bit Windows may not name
};

struct ShellFolder {
    int id;
    Reach reach;
    Kind kind;
};
const ShellFolder kShellFolders[] = {
    {CSIDL_WINDOWS, Reach::kNeverEntered, Kind::kRequired},
    {CSIDL_SYSTEM, Reach::kNeverEntered, Kind::kRequired},
    {CSIDL_SYSTEMX86, Reach::kNeverEntered, Kind::kOnly64},
    {CSIDL_PROGRAM_FILES, Reach::kItselfAndAbove, Kind::kRequired},
    {CSIDL_PROGRAM_FILESX86, Reach::kItselfAndAbove, Kind::kOnly64},
    {CSIDL_PROGRAM_FILES_COMMON, Reach::kItselfAndAbove, Kind::kOptional},
    {CSIDL_PROGRAM_FILES_COMMONX86, Reach::kItselfAndAbove, Kind::kOnly64},
    {CSIDL_COMMON_APPDATA, Reach::kItselfAndAbove, Kind::kOptional},
    {CSIDL_PROFILE, Reach::kItselfAndAbove, Kind::kOptional},
    // They hold the shortcuts.
    {CSIDL_COMMON_PROGRAMS, Reach::kNeverEntered, Kind::kOptional},
    {CSIDL_PROGRAMS, Reach::kNeverEntered, Kind::kOptional},
    {CSIDL_COMMON_STARTMENU, Reach::kItselfAndAbove, Kind::kOptional},
    {CSIDL_STARTMENU, Reach::kItselfAndAbove, Kind::kOptional},
    {CSIDL_COMMON_DESKTOPDIRECTORY, Reach::kItselfAndAbove, Kind::kOptional},
    // The user's own folders: what lies in them may be an old installation,
    // they themselves are not.
    {CSIDL_DESKTOPDIRECTORY, Reach::kItselfAndAbove, Kind::kOptional},
    {CSIDL_PERSONAL, Reach::kItselfAndAbove, Kind::kOptional},
    {CSIDL_MYMUSIC, Reach::kItselfAndAbove, Kind::kOptional},
    {CSIDL_MYPICTURES, Reach::kItselfAndAbove, Kind::kOptional},
    {CSIDL_MYVIDEO, Reach::kItselfAndAbove, Kind::kOptional},
    {CSIDL_FAVORITES, Reach::kItselfAndAbove, Kind::kOptional},
    {CSIDL_TEMPLATES, Reach::kItselfAndAbove, Kind::kOptional},
    {CSIDL_APPDATA, Reach::kItselfAndAbove, Kind::kOptional},
    {CSIDL_LOCAL_APPDATA, Reach::kItselfAndAbove, Kind::kOptional},
};

// The user's folders that only the known-folder interface of Vista and later
// names; a system that does not name them has none of them.
const GUID kKnownFolders[] = {
    {0x374de290, 0x123f, 0x4565, {0x91, 0x64, 0x39, 0xc4, 0x92, 0x5e, 0x46, 0x7b}}, // Downloads
    {0xbfb9d5e0, 0xc6a9, 0x404c, {0xb2, 0xb2, 0xae, 0x6d, 0xb6, 0xaf, 0x49, 0x68}}, // Links
    {0x56784854, 0xc6cb, 0x462b, {0x81, 0x69, 0x88, 0xe3, 0x50, 0xac, 0xb8, 0x82}}, // Contacts
    {0x7d1d3a04, 0xdebb, 0x4115, {0x95, 0xcf, 0x2f, 0x29, 0xda, 0x29, 0x20, 0xda}}, // Searches
    {0x4c5c32ff, 0xbb9d, 0x43b0, {0xb5, 0xb4, 0x2d, 0x72, 0xe5, 0x4e, 0xaa, 0xa4}}, // Saved Games
};
using FolderPathEx = HRESULT(WINAPI*)(REFGUID, DWORD, HANDLE, LPWSTR, UINT);

// Protected folders the shell does not name, read from the machine's 64-bit
// registry view: the 64-bit Program Files folders, which a 32-bit program on
// 64-bit Windows is told nothing of, and the root of the user profiles.
struct MachineFolder {
    const wchar_t* key;
    const wchar_t* value;
    Kind kind;
};
const wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const MachineFolder kProgramFiles[] = {
    {kCurrentVersion, L"ProgramFilesDir", Kind::kRequired},
    {kCurrentVersion, L"CommonFilesDir", Kind::kOptional},
};
const MachineFolder kProfiles = {L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                                 L"ProfilesDirectory", Kind::kRequired};

// The system's own folders at the root of a drive; where one is missing there
// is nothing to protect.
const wchar_t* const kDriveRootFolders[] = {L"System Volume Information", L"Recovery",
                                            L"$Recycle.Bin", L"Config.Msi"};

bool Is64BitWindows() {
    SYSTEM_INFO system;
    GetNativeSystemInfo(&system);
    return system.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
}

// Asked without the check that the folder exists: the system account's
// profile has no Desktop, and a folder that is not there holds nothing.
bool ReadShellFolder(int id, GuardPath& folder) {
    wchar_t path[MAX_PATH] = {};
    return SUCCEEDED(SHGetFolderPathW(nullptr, id | CSIDL_FLAG_DONT_VERIFY, nullptr,
                                      SHGFP_TYPE_CURRENT, path)) &&
           path[0] != L'\0' && FormatBounded(folder, kGuardPathCapacity, kWholePath, path);
}

bool ReadKnownFolder(FolderPathEx read, const GUID& id, GuardPath& folder) {
    folder[0] = L'\0';
    return SUCCEEDED(read(id, KF_FLAG_DONT_VERIFY, nullptr, folder, kGuardPathCapacity)) &&
           folder[0] != L'\0';
}

// A folder named in the registry is used only as a full local or share path;
// a REG_SZ that holds variables (as "reg add" leaves it without a type) is
// expanded as a REG_EXPAND_SZ would be.
bool ReadMachineFolder(const MachineFolder& where, GuardPath& folder) {
    ScopedRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, where.key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      key.put()) != ERROR_SUCCESS)
        return false;
    GuardPath value = {};
    DWORD type = 0;
    DWORD size = sizeof(value) - sizeof(wchar_t); // keeps the text terminated
    if (RegQueryValueExW(key.get(), where.value, nullptr, &type, reinterpret_cast<BYTE*>(value),
                         &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    const DWORD length = ExpandEnvironmentStringsW(value, folder, kGuardPathCapacity);
    return length != 0 && length <= kGuardPathCapacity && IsFullPath(folder);
}

bool Judge(JudgeFolder judge, const void* context, const GuardPath& path, Reach reach, Kind kind) {
    ProtectedFolder folder;
    wmemcpy(folder.path, path, kGuardPathCapacity);
    folder.reach = reach;
    folder.required = kind == Kind::kRequired;
    return judge(folder, context);
}

} // namespace

bool ReadProfilesRoot(GuardPath& folder) {
    return ReadMachineFolder(kProfiles, folder);
}

bool ReadOwnProfile(GuardPath& folder) {
    return ReadShellFolder(CSIDL_PROFILE, folder);
}

bool JudgeProtectedFolders(wchar_t drive, JudgeFolder judge, const void* context) {
    GuardPath path;
    // An unknown Setup folder could be any of them.
    wchar_t setupFolder[kSetupPathCapacity];
    if (!ReadSetupFolder(setupFolder) ||
        !FormatBounded(path, kGuardPathCapacity, kWholePath, setupFolder) ||
        !Judge(judge, context, path, Reach::kItselfAndAbove, Kind::kRequired))
        return false;
    const bool all = Is64BitWindows();
    for (const ShellFolder& shell : kShellFolders) {
        if (!ReadShellFolder(shell.id, path)) {
            if (all || shell.kind != Kind::kOnly64)
                return false;
        } else if (!Judge(judge, context, path, shell.reach, shell.kind)) {
            return false;
        }
    }
    if (const auto read = NewerFunction<FolderPathEx>(L"shell32.dll", "SHGetFolderPathEx")) {
        for (const GUID& id : kKnownFolders)
            if (ReadKnownFolder(read, id, path) &&
                !Judge(judge, context, path, Reach::kItselfAndAbove, Kind::kOptional))
                return false;
    }
    for (const MachineFolder& where : kProgramFiles)
        if (!ReadMachineFolder(where, path) ||
            !Judge(judge, context, path, Reach::kItselfAndAbove, where.kind))
            return false;
    for (const wchar_t* name : kDriveRootFolders)
        if (!FormatBounded(path, kGuardPathCapacity, kDriveFolder, drive, name) ||
            !Judge(judge, context, path, Reach::kNeverEntered, Kind::kOptional))
            return false;
    return true;
}

RealPath ReadRealPath(HANDLE object, GuardPath& path) {
    using FinalPathOf = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    const auto finalPathOf =
        NewerFunction<FinalPathOf>(L"kernel32.dll", "GetFinalPathNameByHandleW");
    if (!finalPathOf)
        return RealPath::kNotTold;
    GuardPath real;
    const DWORD length = finalPathOf(object, real, kGuardPathCapacity, VOLUME_NAME_DOS);
    if (length == 0 || length >= kGuardPathCapacity)
        return RealPath::kUnknown;
    const size_t sharePrefix = wcslen(kFinalSharePrefix);
    if (_wcsnicmp(real, kFinalSharePrefix, sharePrefix) == 0)
        return FormatBounded(path, kGuardPathCapacity, kSharePath, real + sharePrefix)
                   ? RealPath::kRemote
                   : RealPath::kUnknown;
    const size_t prefix = wcslen(kFinalPrefix);
    if (wcsncmp(real, kFinalPrefix, prefix) != 0 || !IsDriveLetter(real[prefix]) ||
        real[prefix + 1] != L':' ||
        !FormatBounded(path, kGuardPathCapacity, kWholePath, real + prefix))
        return RealPath::kUnknown;
    return RealPath::kLocal;
}

namespace {
using RedirectionOff = BOOL(WINAPI*)(PVOID*);
using RedirectionBack = BOOL(WINAPI*)(PVOID);
} // namespace

RealSystemFolder::RealSystemFolder() {
    // Only 64-bit Windows redirects, and only from XP x64 on does it tell how.
    if (const auto off =
            NewerFunction<RedirectionOff>(L"kernel32.dll", "Wow64DisableWow64FsRedirection"))
        off_ = off(&redirection_) != FALSE;
}

RealSystemFolder::~RealSystemFolder() {
    if (!off_)
        return;
    if (const auto back =
            NewerFunction<RedirectionBack>(L"kernel32.dll", "Wow64RevertWow64FsRedirection"))
        back(redirection_);
}
