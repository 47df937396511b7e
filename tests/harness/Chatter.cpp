// Sends a few lines to the debugger output, the last one naming the show
// command it was started with (-1 without one), and exits with the code given
// as its argument.
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    OutputDebugStringW(L"first line\n");
    OutputDebugStringW(L"no line break");
    OutputDebugStringW(L"tab\there \"quoted\" back\\slash %s 100%\n");
    STARTUPINFOW startup{};
    GetStartupInfoW(&startup);
    int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;
    OutputDebugStringW((L"show=" + std::to_wstring(show) + L"\n").c_str());
    return argc > 1 ? static_cast<int>(wcstoul(argv[1], nullptr, 10)) : 0;
}
