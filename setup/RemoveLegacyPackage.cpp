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

// Removes the start-at-logon entries and the folder that holds the target,
// if the target is the tray program: a shortcut to anything else does not
// show where the installation lies.
void RemoveInstallation(wchar_t (&target)[kTargetCapacity]) {
    wchar_t* lastSeparator = wcsrchr(target, L'\\');
    const bool trayProgram =
        _wcsicmp(lastSeparator ? lastSeparator + 1 : target, kTrayProgramName) == 0;
    *(lastSeparator ? lastSeparator : target) = L'\0';

    if (IsVistaOrLater()) {
        DisableLogonStartup(kLogonTask);
    } else {
        SHDeleteValueW(HKEY_LOCAL_MACHINE, kRunKey, kOldRunValue);
        SHDeleteValueW(HKEY_LOCAL_MACHINE, kRunKey, kOlderRunValue);
    }
    SHDeleteValueW(HKEY_LOCAL_MACHINE, kRunKey, kTrayRunValue);
    if (trayProgram)
        RemoveFolder(target);
    else
        TraceRefusedFolder(target);
}

// Reads the stored target of the shortcut and removes the installation it
// points into; an unreadable shortcut removes nothing.
void RemoveShortcutTarget(const wchar_t* shortcut) {
    ScopedComApartment apartment(CoInitialize(nullptr));
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IShellLinkW), link.putVoid())))
        return;
    ComPtr<IPersistFile> file;
    wchar_t target[kTargetCapacity] = {};
    if (FAILED(link->QueryInterface(__uuidof(IPersistFile), file.putVoid())) ||
        FAILED(file->Load(shortcut, STGM_READ)) ||
        FAILED(link->GetPath(target, kTargetCapacity, nullptr, SLGP_RAWPATH)))
        return;
    // A target that fills the buffer may have been cut (and left without a
    // terminator), and its folder part would then name a parent of the
    // installation: it counts as unreadable.
    if (wcsnlen(target, kTargetCapacity) >= kTargetCapacity - 1)
        return;
    RemoveInstallation(target);
}

void RemoveThroughShortcut() {
    wchar_t programs[kShortcutPathCapacity] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, programs) !=
        S_OK)
        return;
    wchar_t shortcut[kShortcutPathCapacity] = {};
    // A shortcut path cut to fit names another file: treated as no shortcut.
    const bool fitted = FormatBounded(shortcut, kShortcutPathCapacity, kShortcutSearchFormat,
                                      programs, kShortcutName);
    OutputTrace(kTraceSearch, shortcut);
    if (!fitted)
        return;

    WIN32_FIND_DATAW found;
    ScopedFindHandle search(FindFirstFileW(shortcut, &found));
    if (!search ||
        !FormatBounded(shortcut, kShortcutPathCapacity, kShortcutFormat, programs, found.cFileName))
        return;
    OutputTrace(kTraceFound, shortcut);
    RemoveShortcutTarget(shortcut);
    DeleteFileW(shortcut);
}

} // namespace

void RemoveLegacyPackage(const wchar_t* uninstallKeyPath) {
    RemoveThroughShortcut();
    SHDeleteKeyW(HKEY_LOCAL_MACHINE, uninstallKeyPath);
}
