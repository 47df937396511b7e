// Our own small application layer: the part of an application framework that
// Setup needs. The program defines one global object of a class derived from
// CWinApp; the entry point hands it the command-line tail and calls
// InitInstance once.
#pragma once

#include <windows.h>

class CWinApp {
  public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Start-up work of the program; TRUE to go on to the message loop.
    virtual BOOL InitInstance() { return TRUE; }

    // The command line without the program's own path.
    const wchar_t* m_lpCmdLine = L"";
    // The program's main window; the loop ends at once while there is none.
    HWND m_pMainWnd = nullptr;
};

// The application object constructed last, or null.
CWinApp* AppInstance();

// Runs the application: stores the tail of commandLine in app, calls
// InitInstance once, then pumps messages until the quit message, which is
// posted at once when there is no main window. Returns the exit code.
int RunApplication(CWinApp& app, const wchar_t* commandLine);
