#include "setup/SetupApp.h"

#include "setup/FindInstalledVersion.h"
#include "setup/OutputTrace.h"

#include <shellapi.h>

#include <string>

namespace {

const wchar_t kCloseMessageName[] = L"Global\\OrvaneFerroluxAppCloseEvent";
const wchar_t kReferenceVersion[] = L"2.0.4";
const wchar_t kPackagePathFormat[] = L"%s\\data\\409.msi";

const wchar_t kTraceStart[] = L"Start MSIStarter\n";
const wchar_t kTraceNeedRemove[] = L"Need to remove previous version\n";
const wchar_t kTraceRemoveLegacy[] = L"Remove InstallShield-based package";
const wchar_t kTraceRemoveMsi[] = L"Remove MSI-based package";
const wchar_t kTraceInstall[] = L"Install new version\n";
const wchar_t kTraceLaunch[] = L"Try to launch %s\n";

constexpr DWORD kModulePathCapacity = 1024;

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

std::wstring Format(const wchar_t* format, const std::wstring& value) {
    std::wstring text(format);
    text.replace(text.find(L"%s"), 2, value);
    return text;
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

    std::wstring packagePath = Format(kPackagePathFormat, SetupFolder());

    std::wstring version;
    std::wstring keyPath;
    if (FindInstalledVersion(version, keyPath)) {
        OutputTrace(kTraceNeedRemove);
        PostMessageW(HWND_BROADCAST, g_closeMessage, 0, 0);
        if (IsOlderVersion(version.c_str(), kReferenceVersion)) {
            OutputTrace(kTraceRemoveLegacy);
        } else {
            OutputTrace(kTraceRemoveMsi);
        }
    }

    OutputTrace(kTraceInstall);
    OutputTrace(kTraceLaunch, packagePath.c_str());
    ShellExecuteW(nullptr, L"open", packagePath.c_str(), m_lpCmdLine, nullptr, SW_SHOW);
    return TRUE;
}
