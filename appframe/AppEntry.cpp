// Program entry of an application built on CWinApp. Linked into the program
// itself, never into a library, so only programs get it.
#include "appframe/SystemDllSearch.h"
#include "appframe/WinApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // First, before InitInstance can reach anything that loads a library.
    LimitDllSearchToSystem();
    CWinApp* app = AppInstance();
    if (app == nullptr)
        return 0;
    return RunApplication(*app, GetCommandLineW());
}
