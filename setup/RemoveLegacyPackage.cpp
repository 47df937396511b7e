#include "setup/RemoveLegacyPackage.h"

#include "common/BoundedFormat.h"
#include "common/IsVistaOrLater.h"
#include "common/Scoped.h"
#include "logonstart/LogonStart.h"
#include "setup/OutputTrace.h"
#include "setup/RemoveFolder.h"
#include "setup/TrayProgram.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

namespace {

const wchar_t kShortcutSearchFormat[] = L"%s\\Orvane Utility\\%s.Lnk";
const wchar_t kShortcutFormat[] = L"%s\\Orvane Utility\\%s";
const wchar_t kShortcutName[] = L"Ferrolux";
const wchar_t kTraceSearch[] = L"szLnk = %s\n";
const wchar_t kTraceFound[] = L"szLnk after FindFirstFile = %s\n";
const wchar_t kTraceLeft[] =
    L"%u entries of \"%s\" left: the shortcut and the uninstall entry stay for the next run\n";
const wchar_t kTraceStartEntryLeft[] =
    L"The %s \"%s\" is left: the shortcut and the uninstall entry stay for the next run\n";
const wchar_t kLogonTaskKind[] = L"logon task";
const wchar_t kRunValueKind[] = L"Run value";

const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kOldRunValue[] = L"Orvane Ferrolux";
const wchar_t kOlderRunValue[] = L"Ferrolux";
const wchar_t kTrayRunValue[] = L"FerroluxAppTray";
const wchar_t kLogonTask[] = L"Ferrolux";

// The shell link class, given here: the system's GUID library would bring
// every GUID it holds into the program.
const CLSID kShellLinkClass = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Characters of the programs folder and of the shortcut path, terminator included.
constexpr size_t kShortcutPathCapacity = MAX_PATH;
constexpr int kTargetCapacity = 1024;

// Whether the Run value is gone: deleted now, or not there to begin with.
bool DeleteRunValue(const wchar_t* name) {
    const DWORD status = SHDeleteValueW(HKEY_LOCAL_MACHINE, kRunKey, name);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Removes the tray program's start-at-logon entries. False while one of them
// may be left (each such is traced): it would start the tray program of a
// removed installation, and only the shortcut leads a later run back to it.
bool RemoveStartEntries() {
    bool gone = true;
    const auto left = [&gone](const wchar_t* kind, const wchar_t* name) {
        OutputTrace(kTraceStartEntryLeft, kind, name);
        gone = false;
    };
    if (IsVistaOrLater()) {
        // The module reports a connection to the scheduler that failed (the
        // task then untouched), not a deletion refused once connected.
        if (DisableLogonStartup(kLogonTask) != 0)
            left(kLogonTaskKind, kLogonTask);
    } else {
        if (!DeleteRunValue(kOldRunValue))
            left(kRunValueKind, kOldRunValue);
        if (!DeleteRunValue(kOlderRunValue))
            left(kRunValueKind, kOlderRunValue);
    }
    if (!DeleteRunValue(kTrayRunValue))
        left(kRunValueKind, kTrayRunValue);
    return gone;
}

// Removes the start-at-logon entries and the folder that holds the target,
// if the target is the tray program: a shortcut to anything else does not
// show where the installation lies. False while entries of the installation
// or its start entries are left: its shortcut and uninstall entry are all
// that lead to them.
bool RemoveInstallation(wchar_t (&target)[kTargetCapacity]) {
    wchar_t* lastSeparator = wcsrchr(target, L'\\');
    const bool trayProgram =
        _wcsicmp(lastSeparator ? lastSeparator + 1 : target, kTrayProgramName) == 0;
    *(lastSeparator ? lastSeparator : target) = L'\0';

    const bool startEntriesGone = RemoveStartEntries();
    if (!trayProgram) {
        TraceRefusedFolder(target);
        return startEntriesGone;
    }
    const unsigned left = RemoveFolder(target);
    if (left != 0)
        OutputTrace(kTraceLeft, left, target);
    return startEntriesGone && left == 0;
}

// Reads the stored target of the shortcut and removes the installation it
// points into; an unreadable shortcut removes nothing. False while entries
// of the installation are left, or while the shortcut cannot be read for
// want of the link object (COM, memory): it may still show the way later.
bool RemoveShortcutTarget(const wchar_t* shortcut) {
    ScopedComApartment apartment(CoInitialize(nullptr));
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    if (FAILED(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IShellLinkW), link.putVoid())) ||
        FAILED(link->QueryInterface(__uuidof(IPersistFile), file.putVoid())))
        return false;
    wchar_t target[kTargetCapacity] = {};
    if (FAILED(file->Load(shortcut, STGM_READ)) ||
        FAILED(link->GetPath(target, kTargetCapacity, nullptr, SLGP_RAWPATH)))
        return true;
    // A target that fills the buffer may have been cut (and left without a
    // terminator), and its folder part would then name a parent of the
    // installation: it counts as unreadable.
    if (wcsnlen(target, kTargetCapacity) >= kTargetCapacity - 1)
        return true;
    return RemoveInstallation(target);
}

// Whether a search that found nothing shows that there is nothing to find.
bool IsNotThere(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_NO_MORE_FILES;
}

// Whether the all-users programs folder, which the shell could not give,
// does not exist: then neither does the shortcut. Where that cannot be told,
// the shortcut may be there all the same.
bool HasNoProgramsFolder() {
    wchar_t programs[kShortcutPathCapacity] = {};
    return SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS | CSIDL_FLAG_DONT_VERIFY, nullptr,
                            SHGFP_TYPE_CURRENT, programs) == S_OK &&
           GetFileAttributesW(programs) == INVALID_FILE_ATTRIBUTES && IsNotThere(GetLastError());
}

// False while entries of the installation are left, and the shortcut with
// them, or while the shortcut cannot be looked for or read: the uninstall
// entry is then all that leads to the installation.
bool RemoveThroughShortcut() {
    wchar_t programs[kShortcutPathCapacity] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, programs) !=
        S_OK)
        return HasNoProgramsFolder();
    wchar_t shortcut[kShortcutPathCapacity] = {};
    // A shortcut path cut to fit names another file: treated as no shortcut.
    const bool fitted = FormatBounded(shortcut, kShortcutPathCapacity, kShortcutSearchFormat,
                                      programs, kShortcutName);
    OutputTrace(kTraceSearch, shortcut);
    if (!fitted)
        return true;

    WIN32_FIND_DATAW found;
    ScopedFindHandle search(FindFirstFileW(shortcut, &found));
    if (!search)
        return IsNotThere(GetLastError());
    if (!FormatBounded(shortcut, kShortcutPathCapacity, kShortcutFormat, programs, found.cFileName))
        return true;
    OutputTrace(kTraceFound, shortcut);
    if (!RemoveShortcutTarget(shortcut))
        return false;
    DeleteFileW(shortcut);
    return true;
}

} // namespace

void RemoveLegacyPackage(const wchar_t* uninstallKeyPath) {
    if (RemoveThroughShortcut())
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, uninstallKeyPath);
}
