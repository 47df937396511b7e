// Setup's floor: only opens data\409.msi beside itself through the shell, the
// one step Setup cannot leave out when no earlier version is installed.
#include "common/BoundedFormat.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    wchar_t folder[1025] = {};
    GetModuleFileNameW(nullptr, folder, 1024);
    if (wchar_t* last = wcsrchr(folder, L'\\'))
        *last = L'\0';
    wchar_t package[1040] = {};
    FormatBounded(package, 1040, L"%s\\data\\409.msi", folder);
    ShellExecuteW(nullptr, L"open", package, commandLine, nullptr, SW_SHOW);
    return 0;
}
