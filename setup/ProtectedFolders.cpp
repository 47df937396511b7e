#include "setup/ProtectedFolders.h"

#include "common/BoundedFormat.h"
#include "common/IsVistaOrLater.h"
#include "common/Scoped.h"
#include "setup/NewerFunction.h"
#include "setup/PathForms.h"
#include "setup/SetupFolder.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <cwchar>

namespace {

const wchar_t kWholePath[] = L"%s";
const wchar_t kDriveFolder[] = L"%c:\\%s";
// GetFinalPathNameByHandleW's forms of a path on a drive letter and on a share.
const wchar_t kFinalPrefix[] = L"\\\\?\\";
const wchar_t kFinalSharePrefix[] = L"\\\\?\\UNC\\";
const wchar_t kSharePath[] = L"\\\\%s";

enum class Kind : BYTE {
    kRequired, // every Windows has it
    kOptional, // no hindrance where this system does not name it
    kOnly64,   // the 32-bit folders of 64-bit Windows, which a 32-bit Windows may not name
    // Read only on systems before Vista, which have no known-folder manager
    // (on later ones the manager lists them with every other folder); no
    // hindrance where the system does not name it.
    kBeforeVista,
};

struct ShellFolder {
    BYTE id;
    Reach reach;
    Kind kind;
};
constexpr Reach kAbove = Reach::kItselfAndAbove;
const ShellFolder kShellFolders[] = {
    {CSIDL_WINDOWS, Reach::kNeverEntered, Kind::kRequired},
    {CSIDL_SYSTEM, Reach::kNeverEntered, Kind::kRequired},
    {CSIDL_SYSTEMX86, Reach::kNeverEntered, Kind::kOnly64},
    {CSIDL_PROGRAM_FILES, kAbove, Kind::kRequired},
    {CSIDL_PROGRAM_FILESX86, kAbove, Kind::kOnly64},
    {CSIDL_PROGRAM_FILES_COMMON, kAbove, Kind::kOptional},
    {CSIDL_PROGRAM_FILES_COMMONX86, kAbove, Kind::kOnly64},
    {CSIDL_COMMON_APPDATA, kAbove, Kind::kOptional},
    {CSIDL_PROFILE, kAbove, Kind::kOptional},
    // They hold the shortcuts.
    {CSIDL_COMMON_PROGRAMS, Reach::kNeverEntered, Kind::kOptional},
    {CSIDL_PROGRAMS, Reach::kNeverEntered, Kind::kOptional},
    {CSIDL_COMMON_STARTMENU, kAbove, Kind::kOptional},
    {CSIDL_STARTMENU, kAbove, Kind::kOptional},
    {CSIDL_COMMON_DESKTOPDIRECTORY, kAbove, Kind::kOptional},
    // The user's own folders and the other folders the system names: what
    // lies in them may be an old installation, they themselves are not.
    {CSIDL_DESKTOPDIRECTORY, kAbove, Kind::kOptional},
    {CSIDL_PERSONAL, kAbove, Kind::kOptional},
    {CSIDL_MYMUSIC, kAbove, Kind::kOptional},
    {CSIDL_MYPICTURES, kAbove, Kind::kOptional},
    {CSIDL_MYVIDEO, kAbove, Kind::kOptional},
    {CSIDL_FAVORITES, kAbove, Kind::kOptional},
    {CSIDL_TEMPLATES, kAbove, Kind::kOptional},
    {CSIDL_APPDATA, kAbove, Kind::kOptional},
    {CSIDL_LOCAL_APPDATA, kAbove, Kind::kOptional},
    {CSIDL_STARTUP, kAbove, Kind::kBeforeVista},
    {CSIDL_RECENT, kAbove, Kind::kBeforeVista},
    {CSIDL_SENDTO, kAbove, Kind::kBeforeVista},
    {CSIDL_NETHOOD, kAbove, Kind::kBeforeVista},
    {CSIDL_FONTS, kAbove, Kind::kBeforeVista},
    {CSIDL_COMMON_STARTUP, kAbove, Kind::kBeforeVista},
    {CSIDL_PRINTHOOD, kAbove, Kind::kBeforeVista},
    {CSIDL_ALTSTARTUP, kAbove, Kind::kBeforeVista},
    {CSIDL_COMMON_ALTSTARTUP, kAbove, Kind::kBeforeVista},
    {CSIDL_COMMON_FAVORITES, kAbove, Kind::kBeforeVista},
    {CSIDL_INTERNET_CACHE, kAbove, Kind::kBeforeVista},
    {CSIDL_COOKIES, kAbove, Kind::kBeforeVista},
    {CSIDL_HISTORY, kAbove, Kind::kBeforeVista},
    {CSIDL_COMMON_TEMPLATES, kAbove, Kind::kBeforeVista},
    {CSIDL_COMMON_DOCUMENTS, kAbove, Kind::kBeforeVista},
    {CSIDL_COMMON_ADMINTOOLS, kAbove, Kind::kBeforeVista},
    {CSIDL_ADMINTOOLS, kAbove, Kind::kBeforeVista},
    {CSIDL_COMMON_MUSIC, kAbove, Kind::kBeforeVista},
    {CSIDL_COMMON_PICTURES, kAbove, Kind::kBeforeVista},
    {CSIDL_COMMON_VIDEO, kAbove, Kind::kBeforeVista},
    {CSIDL_RESOURCES, kAbove, Kind::kBeforeVista},
    {CSIDL_RESOURCES_LOCALIZED, kAbove, Kind::kBeforeVista},
    {CSIDL_COMMON_OEM_LINKS, kAbove, Kind::kBeforeVista},
    {CSIDL_CDBURN_AREA, kAbove, Kind::kBeforeVista},
};

// The known-folder manager, given here: the system's GUID library would
// bring every GUID it holds into the program.
const CLSID kKnownFolderManagerClass = {
    0x4df0c730, 0xdf9d, 0x4ae3, {0x91, 0x53, 0xaa, 0x6b, 0x82, 0xe9, 0x79, 0x5a}};

// The temporary folders of the user (or of the system account).
const wchar_t* const kTemporaryFolders[] = {L"TEMP", L"TMP"};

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

// Every folder the known-folder manager of Vista and later lists, but the
// virtual ones, each asked for without the check that it exists; one it
// cannot describe or names no path for is not on this system.
bool JudgeKnownFolders(JudgeFolder judge, const void* context, GuardPath& path) {
    ScopedComApartment apartment(CoInitialize(nullptr));
    ComPtr<IKnownFolderManager> manager;
    ScopedCoTaskMemory<KNOWNFOLDERID> ids;
    UINT count = 0;
    if (FAILED(CoCreateInstance(kKnownFolderManagerClass, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IKnownFolderManager), manager.putVoid())) ||
        FAILED(manager->GetFolderIds(ids.put(), &count)))
        return false;
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IKnownFolder> known;
        KF_CATEGORY category;
        ScopedCoTaskMemory<wchar_t> told;
        if (SUCCEEDED(manager->GetFolder(ids.get()[i], known.put())) &&
            SUCCEEDED(known->GetCategory(&category)) && category != KF_CATEGORY_VIRTUAL &&
            SUCCEEDED(known->GetPath(KF_FLAG_DONT_VERIFY, told.put())) &&
            (!FormatBounded(path, kGuardPathCapacity, kWholePath, told.get()) ||
             !Judge(judge, context, path, Reach::kItselfAndAbove, Kind::kOptional)))
            return false;
    }
    return true;
}

} // namespace

bool ReadSetupFolderPath(GuardPath& folder) {
    wchar_t setupFolder[kSetupPathCapacity];
    return ReadSetupFolder(setupFolder) &&
           FormatBounded(folder, kGuardPathCapacity, L"%s\\", setupFolder);
}

bool ReadProfilesRoot(GuardPath& folder) {
    return ReadMachineFolder(kProfiles, folder);
}

bool ReadOwnProfile(GuardPath& folder) {
    return ReadShellFolder(CSIDL_PROFILE, folder);
}

bool JudgeProtectedFolders(const wchar_t* drives, JudgeFolder judge, const void* context) {
    GuardPath path;
    // An unknown Setup folder could be any of them.
    if (!ReadSetupFolderPath(path) ||
        !Judge(judge, context, path, Reach::kItselfAndAbove, Kind::kRequired))
        return false;
    const bool all = Is64BitWindows();
    const bool vista = IsVistaOrLater();
    for (const ShellFolder& shell : kShellFolders) {
        if (shell.kind == Kind::kBeforeVista && vista)
            continue;
        if (!ReadShellFolder(shell.id, path)) {
            if (shell.kind != Kind::kBeforeVista && (all || shell.kind != Kind::kOnly64))
                return false;
        } else if (!Judge(judge, context, path, shell.reach, shell.kind)) {
            return false;
        }
    }
    if (vista && !JudgeKnownFolders(judge, context, path))
        return false;
    for (const wchar_t* name : kTemporaryFolders) {
        const DWORD length = GetEnvironmentVariableW(name, path, kGuardPathCapacity);
        if (length != 0 && length < kGuardPathCapacity && IsFullPath(path) &&
            !Judge(judge, context, path, Reach::kItselfAndAbove, Kind::kOptional))
            return false;
    }
    for (const MachineFolder& where : kProgramFiles)
        if (!ReadMachineFolder(where, path) ||
            !Judge(judge, context, path, Reach::kItselfAndAbove, where.kind))
            return false;
    for (const wchar_t* drive = drives; *drive != L'\0'; ++drive)
        for (const wchar_t* name : kDriveRootFolders)
            if (!FormatBounded(path, kGuardPathCapacity, kDriveFolder, *drive, name) ||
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
