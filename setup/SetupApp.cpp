#include "setup/SetupApp.h"

#include "common/BoundedFormat.h"
#include "setup/FindInstalledVersion.h"
#include "setup/IsInstallerPackage.h"
#include "setup/KillProcessByName.h"
#include "setup/OutputTrace.h"
#include "setup/RedirectionTrust.h"
#include "setup/RemoveLegacyPackage.h"
#include "setup/RestartPending.h"
#include "setup/RunHiddenAndWait.h"
#include "setup/SetupFolder.h"
#include "setup/TrayProgram.h"

#include <shellapi.h>

#include <cwchar>

namespace {

const wchar_t kCloseMessageName[] = L"Global\\OrvaneFerroluxAppCloseEvent";
const wchar_t kReferenceVersion[] = L"2.0.4";
const wchar_t kPackageEngine[] = L"msiexec.exe";
const wchar_t kPackagePathFormat[] = L"%s\\data\\409.msi";
const wchar_t kSystemFolderFormat[] = L"%s\\system32";
const wchar_t kRecacheParametersFormat[] = L"/fv \"%s\" /qn /norestart";
const wchar_t kUninstallParameters[] =
    L"/uninstall {A859E3E5-C62F-4BFA-AF1D-2B95E03166AF} /qn /norestart REINSTALL_CHARGER=1";
const wchar_t kOpenVerb[] = L"open";

const wchar_t kRestartWarningText[] =
    L"You have just uninstalled the Ferrolux without restarting your computer.\n"
    L"Please restart your computer and install it again!";
const wchar_t kRestartWarningCaption[] = L"Please restart your computer first";

const wchar_t kTraceStart[] = L"Start MSIStarter\n";
const wchar_t kTraceNeedRemove[] = L"Need to remove previous version\n";
const wchar_t kTraceRemoveLegacy[] = L"Remove InstallShield-based package";
const wchar_t kTraceRemoveMsi[] = L"Remove MSI-based package";
const wchar_t kTraceKeepInstalled[] = L"Installed version kept: %s is missing or not a package\n";
const wchar_t kTraceNotAFile[] = L"%s is not a file: nothing is removed or opened\n";
const wchar_t kTraceInstall[] = L"Install new version\n";
const wchar_t kTraceLaunch[] = L"Try to launch %s\n";
const wchar_t kTraceFolderUnknown[] = L"Own path not read whole into its %u-character buffer: the "
                                      L"Setup folder is unknown, nothing is "
                                      L"removed or opened\n";

constexpr UINT kWindowsFolderCapacity = 260;
constexpr size_t kSystemFolderCapacity = 260;

// Characters a format adds to what fills its "%s".
template <size_t n> constexpr size_t FormatExtra(const wchar_t (&)[n]) {
    return n - 1 - 2;
}
// Room for a formatted path or command line built on the Setup folder, so
// that none of them is ever cut.
constexpr size_t kPackagePathCapacity = kSetupPathCapacity + FormatExtra(kPackagePathFormat);
constexpr size_t kRecacheParametersCapacity =
    kPackagePathCapacity + FormatExtra(kRecacheParametersFormat);

// Replaces a version the package engine installed: re-caches the new package
// over it, then uninstalls the old product, each run waited for in turn.
void RemoveMsiPackage(const wchar_t* packagePath) {
    // The Windows folder's system32, where the package engine lies.
    wchar_t windows[kWindowsFolderCapacity] = {};
    GetWindowsDirectoryW(windows, kWindowsFolderCapacity);
    wchar_t systemFolder[kSystemFolderCapacity] = {};
    FormatBounded(systemFolder, kSystemFolderCapacity, kSystemFolderFormat, windows);

    wchar_t recache[kRecacheParametersCapacity] = {};
    FormatBounded(recache, kRecacheParametersCapacity, kRecacheParametersFormat, packagePath);
    RunHiddenAndWait(systemFolder, kPackageEngine, recache);
    RunHiddenAndWait(systemFolder, kPackageEngine, kUninstallParameters);
}

} // namespace

// Registered before the application object below is constructed: both live in
// this file, and statics of one file are initialised in order.
static const UINT g_closeMessage = RegisterWindowMessageW(kCloseMessageName);
static CMSIstarterApp theApp;

UINT CloseMessage() {
    return g_closeMessage;
}

BOOL CMSIstarterApp::InitInstance() {
    // Before anything can reach a junction: the removal works elevated on
    // folders that other users may have been able to write to.
    EnforceRedirectionTrust();
    OutputTrace(kTraceStart);

    if (IsRestartPending()) {
        MessageBoxW(nullptr, kRestartWarningText, kRestartWarningCaption, MB_ICONWARNING | MB_OK);
        return TRUE;
    }

    // A cut path would name another folder, and with it another package.
    wchar_t folder[kSetupPathCapacity];
    if (!ReadSetupFolder(folder)) {
        OutputTrace(kTraceFolderUnknown, kSetupPathCapacity);
        return TRUE;
    }
    wchar_t packagePath[kPackagePathCapacity] = {};
    FormatBounded(packagePath, kPackagePathCapacity, kPackagePathFormat, folder);
    // A folder or a device by the package's name would be opened for what it
    // is (Explorer, say), and the run taken for an installation.
    if (ReadPackagePresence(packagePath) == PackagePresence::kNotAFile) {
        OutputTrace(kTraceNotAFile, packagePath);
        return TRUE;
    }

    wchar_t version[kInstalledVersionCapacity] = {};
    wchar_t keyPath[kUninstallKeyPathCapacity] = {};
    if (FindInstalledVersion(version, keyPath)) {
        OutputTrace(kTraceNeedRemove);
        if (!IsInstallerPackage(packagePath)) {
            // Nothing would be installed in its place (a package cut short
            // begins like a whole one): the machine would be left without
            // the product.
            OutputTrace(kTraceKeepInstalled, packagePath);
        } else {
            // Posted, not sent: a tray program that has not closed by the
            // time of the termination right after is ended anyway.
            PostMessageW(HWND_BROADCAST, g_closeMessage, 0, 0);
            KillProcessByName(kTrayProgramName);
            if (IsOlderVersion(version, kReferenceVersion)) {
                OutputTrace(kTraceRemoveLegacy);
                // The removal works on a copy of its own.
                wchar_t keyPathCopy[kUninstallKeyPathCapacity];
                wmemcpy(keyPathCopy, keyPath, kUninstallKeyPathCapacity);
                RemoveLegacyPackage(keyPathCopy);
            } else {
                OutputTrace(kTraceRemoveMsi);
                RemoveMsiPackage(packagePath);
            }
        }
    }

    OutputTrace(kTraceInstall);
    OutputTrace(kTraceLaunch, packagePath);
    ShellExecuteW(nullptr, kOpenVerb, packagePath, m_lpCmdLine, nullptr, SW_SHOW);
    return TRUE;
}
