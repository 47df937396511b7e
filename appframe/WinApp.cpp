/*
 * Constructing an application object registers it globally; RunApplication then starts it and
 * pumps messages.
 */
#include "appframe/WinApp.h"

#include "appframe/CommandTail.h"

namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp() {
    g_app = this;
}

CWinApp::~CWinApp() {
    // A later object may hold the slot.
    if (g_app == this)
        g_app = nullptr;
}

CWinApp* AppInstance() {
    return g_app;
}

int RunApplication(CWinApp& app, const wchar_t* commandLine) {
    // Points into commandLine, which must outlive its use.
    app.m_lpCmdLine = CommandLineTail(commandLine);
    if (!app.InitInstance())
        return 0;
    if (app.m_pMainWnd == nullptr)
        PostQuitMessage(0);
    MSG msg{};
    // Also ends on -1, GetMessageW's failure.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
