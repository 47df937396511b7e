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
// Quoted, so that Windows never starts a program named by a prefix of a folder
// with blanks (C:\Program.exe for C:\Program Files\...).
const wchar_t kRunDataFormat[] = L"\"%s\\FerroluxApp.exe\"";
// What the format adds to the folder: quotes, backslash and the file name.
constexpr size_t kRunDataExtra = sizeof(L"\"\\FerroluxApp.exe\"") / sizeof(wchar_t) - 1;

constexpr DWORD kFolderCapacity = 260;
constexpr size_t kTraceCapacity = 1024;
constexpr size_t kRunDataCapacity = 260;
// Before Vista only the length of the command line counts: longer than this
// registers, otherwise the registration is removed.
constexpr size_t kRegisterThreshold = 16;

// Reads Launcher's own folder, without a trailing backslash. Leaves it empty
// when the path cannot be read whole or holds no backslash. (Older systems
// neither terminate nor report a path cut at the capacity.)
void ReadOwnFolder(wchar_t (&folder)[kFolderCapacity]) {
    const DWORD length = GetModuleFileNameW(nullptr, folder, kFolderCapacity);
    wchar_t* lastBackslash = nullptr;
    if (length != 0 && length < kFolderCapacity)
        lastBackslash = wcsrchr(folder, L'\\');
    if (lastBackslash)
        *lastBackslash = L'\0';
    else
        folder[0] = L'\0';
}

// Forms the quoted path of the tray program beside Launcher. Fails rather than
// cut it, which would name another program, or start it at a bare backslash,
// which resolves on the current drive.
bool FormatRunData(const wchar_t* folder, wchar_t (&data)[kRunDataCapacity]) {
    const size_t folderLength = wcslen(folder);
    if (folderLength == 0 || folderLength + kRunDataExtra >= kRunDataCapacity)
        return false;
    FormatBounded(data, kRunDataCapacity, kRunDataFormat, folder);
    return true;
}

void UpdateRunValue(const wchar_t* folder, size_t commandLength) {
    const bool registering = commandLength > kRegisterThreshold;
    wchar_t data[kRunDataCapacity] = {};
    if (registering && !FormatRunData(folder, data))
        return;
    ScopedRegKey run;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ | KEY_WRITE, run.put()) !=
        ERROR_SUCCESS)
        return;
    if (registering) {
        RegSetValueExW(run.get(), kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                       static_cast<DWORD>(wcslen(data) * sizeof(wchar_t) + sizeof(wchar_t)));
    } else {
        RegDeleteValueW(run.get(), kRunValue);
    }
}

} // namespace

int LauncherEntry(const wchar_t* commandLine, int showCommand) {
    wchar_t folder[kFolderCapacity] = {};
    ReadOwnFolder(folder);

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
