// Stands in for a program that Setup starts (the package engine, or the
// opener of .msi packages): appends one line to the file named by the
// environment variable KIT_RECORDER_LOG, holding its own command line and,
// after a tab, its working folder, then exits with code 0. When the variable
// KIT_RECORDER_HOLD is set and its text occurs in the command line, it never
// exits: a program that has to be ended from outside.
#include <windows.h>

#include <string>

int wmain() {
    wchar_t logPath[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"KIT_RECORDER_LOG", logPath, MAX_PATH) == 0)
        return 1;
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    std::wstring line = std::wstring(GetCommandLineW()) + L"\t" + folder + L"\n";
    int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, bytes.data(), size, nullptr, nullptr);
    HANDLE file = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(size - 1), &written, nullptr);
    CloseHandle(file);
    wchar_t hold[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"KIT_RECORDER_HOLD", hold, MAX_PATH) != 0 &&
        wcsstr(GetCommandLineW(), hold) != nullptr)
        Sleep(INFINITE);
    return 0;
}
