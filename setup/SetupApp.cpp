#include "setup/SetupApp.h"

#include "setup/FindInstalledVersion.h"
#include "setup/KillProcessByName.h"
#include "setup/OutputTrace.h"
#include "setup/RestartPending.h"
#include "setup/RunHiddenAndWait.h"

#include <shellapi.h>

#include <string>

namespace {

const wchar_t kCloseMessageName[] = L"Global\\OrvaneFerroluxAppCloseEvent";
const wchar_t kReferenceVersion[] = L"2.0.4";
const wchar_t kTrayImageName[] = L"FerroluxApp.exe";
const wchar_t kPackageEngine[] = L"msiexec.exe";
const wchar_t kPackagePathFormat[] = L"%s\\data\\409.msi";
const wchar_t kSystemSubfolder[] = L"\\system32";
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
const wchar_t kTraceInstall[] = L"Install new version\n";
const wchar_t kTraceLaunch[] = L"Try to launch %s\n";

constexpr DWORD kModulePathCapacity = 1024;
constexpr UINT kWindowsFolderCapacity = 260;

// The folder of the running program, without a trailing backslash; empty
// when its path holds no backslash.
std::wstring SetupFolder() {
    wchar_t path[kModulePathCapacity] = {};
    GetModuleFileNameW(nullptr, path, kModulePathCapacity);
    std::wstring folder(path);
    size_t last = folder.rfind(L'\\');
    folder.resize(last == std::wstring::npos ? 0 : last);
    return folder;
}

// The Windows folder's system32, where the package engine lies.
std::wstring SystemFolder() {
    wchar_t windows[kWindowsFolderCapacity] = {};
    GetWindowsDirectoryW(windows, kWindowsFolderCapacity);
    return std::wstring(windows) + kSystemSubfolder;
}

std::wstring Format(const wchar_t* format, const std::wstring& value) {
    std::wstring text(format);
    text.replace(text.find(L"%s"), 2, value);
    return text;
}

// Replaces a version the package engine installed: re-caches the new package
// over it, then uninstalls the old product, each run waited for in turn.
void RemoveMsiPackage(const std::wstring& packagePath) {
    const std::wstring systemFolder = SystemFolder();
    const std::wstring recache = Format(kRecacheParametersFormat, packagePath);
    RunHiddenAndWait(systemFolder.c_str(), kPackageEngine, recache.c_str());
    RunHiddenAndWait(systemFolder.c_str(), kPackageEngine, kUninstallParameters);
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
    OutputTrace(kTraceStart);

    if (IsRestartPending()) {
        MessageBoxW(nullptr, kRestartWarningText, kRestartWarningCaption, MB_ICONWARNING | MB_OK);
        return TRUE;
    }

    const std::wstring packagePath = Format(kPackagePathFormat, SetupFolder());

    std::wstring version;
    std::wstring keyPath;
    if (FindInstalledVersion(version, keyPath)) {
        OutputTrace(kTraceNeedRemove);
        // Posted, not sent: a tray program that has not closed by the time
        // of the termination right after is ended anyway.
        PostMessageW(HWND_BROADCAST, g_closeMessage, 0, 0);
        KillProcessByName(kTrayImageName);
        if (IsOlderVersion(version.c_str(), kReferenceVersion)) {
            OutputTrace(kTraceRemoveLegacy);
        } else {
            OutputTrace(kTraceRemoveMsi);
            RemoveMsiPackage(packagePath);
        }
    }

    OutputTrace(kTraceInstall);
    OutputTrace(kTraceLaunch, packagePath.c_str());
    ShellExecuteW(nullptr, kOpenVerb, packagePath.c_str(), m_lpCmdLine, nullptr, SW_SHOW);
    return TRUE;
}
