// Setup's floor: only opens data\409.msi beside itself through the shell, the
// one step Setup cannot leave out when no earlier version is installed. Built
// without the hardening (the start a user's own program could have) and,
// apart, with it (the hardening's own cost).
#include <windows.h>

#include <shellapi.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    const wchar_t kPackage[] = L"\\data\\409.msi";
    wchar_t path[1024 + sizeof(kPackage) / sizeof(wchar_t)] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, 1024);
    wchar_t* last = wcsrchr(path, L'\\');
    if (length == 0 || length >= 1024 || last == nullptr)
        return 1;
    std::wmemcpy(last, kPackage, sizeof(kPackage) / sizeof(wchar_t));
    ShellExecuteW(nullptr, L"open", path, commandLine, nullptr, SW_SHOW);
    return 0;
}
