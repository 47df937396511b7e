#include "launcher/LauncherEntry.h"

#include "common/BoundedFormat.h"
#include "common/IsVistaOrLater.h"
#include "common/Scoped.h"
#include "logonstart/LogonStart.h"

#include <cwchar>

namespace {

const wchar_t kTraceFormat[] = L"<FerroluxApp><Launcher> nCmdShow = %d\n";
const wchar_t kTaskName[] = L"Orvane Ferrolux";
const wchar_t kTaskAuthor[] = L"Orvanix Computer Inc.";
const wchar_t kOlderTaskName[] = L"FerroluxApp";
const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"FerroluxAppTray";
const wchar_t kRunDataFormat[] = L"%s\\FerroluxApp.exe";

constexpr DWORD kFolderCapacity = 260;
constexpr size_t kTraceCapacity = 1024;
constexpr size_t kRunDataCapacity = 260;
// Before Vista only the length of the command line counts: longer than this
// registers, otherwise the registration is removed.
constexpr size_t kRegisterThreshold = 16;

void UpdateRunValue(const wchar_t* folder, size_t commandLength) {
    wchar_t data[kRunDataCapacity] = {};
    FormatBounded(data, kRunDataCapacity, kRunDataFormat, folder);
    ScopedRegKey run;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ | KEY_WRITE, run.put()) !=
        ERROR_SUCCESS)
        return;
    if (commandLength > kRegisterThreshold) {
        RegSetValueExW(run.get(), kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                       static_cast<DWORD>(wcslen(data) * sizeof(wchar_t) + sizeof(wchar_t)));
    } else {
        RegDeleteValueW(run.get(), kRunValue);
    }
}

} // namespace

int LauncherEntry(const wchar_t* commandLine, int showCommand) {
    wchar_t folder[kFolderCapacity] = {};
    GetModuleFileNameW(nullptr, folder, kFolderCapacity);
    if (wchar_t* lastBackslash = wcsrchr(folder, L'\\'))
        *lastBackslash = L'\0';

    wchar_t trace[kTraceCapacity] = {};
    FormatBounded(trace, kTraceCapacity, kTraceFormat, showCommand);
    OutputDebugStringW(trace);

    const size_t length = wcslen(commandLine);
    if (IsVistaOrLater()) {
        if (length != 0)
            EnableLogonStartup(kTaskName, kTaskAuthor, nullptr, commandLine, 1);
        else
            DisableLogonStartup(kTaskName);
        DisableLogonStartup(kOlderTaskName);
        return 0;
    }
    UpdateRunValue(folder, length);
    return 0;
}
