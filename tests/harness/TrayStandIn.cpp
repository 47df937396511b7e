// Stands in for the tray program FerroluxApp.exe: it owns a hidden top-level
// window, as the tray program does, and runs until it is terminated. Given a
// file on its command line, it appends "ready" to it once the window exists
// and "close" each time the window receives the registered close message.
#include <windows.h>

#include <string>

namespace {

const wchar_t kCloseMessageName[] = L"Global\\OrvaneFerroluxAppCloseEvent";
UINT g_closeMessage = 0;
std::wstring g_log;

void Note(const char* line) {
    if (g_log.empty())
        return;
    HANDLE file = CreateFileW(g_log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
    CloseHandle(file);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == g_closeMessage && g_closeMessage != 0) {
        Note("close\n");
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1)
        g_log = argv[1];
    g_closeMessage = RegisterWindowMessageW(kCloseMessageName);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KitTrayStandIn";
    RegisterClassW(&windowClass);
    // Top-level (not message-only) so that broadcasts reach it; never shown.
    HWND window =
        CreateWindowExW(0, windowClass.lpszClassName, L"Tray stand-in", WS_OVERLAPPEDWINDOW, 0, 0,
                        100, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr)
        return 1;
    Note("ready\n");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
