// Program entry of an application built on CWinApp. Linked into the program
// itself, never into a library, so only programs get it.
#include "appframe/WinApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    CWinApp* app = AppInstance();
    if (app == nullptr)
        return 0;
    return RunApplication(*app, GetCommandLineW());
}
