// RemoveFolder on the folder its command line names, in a process of its own
// built like Setup: the removal that the bench times against a plain delete
// loop (DeleteLoop.cpp).
//   RemoveTree FOLDER
#include "setup/RemoveFolder.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR folder, int) {
    RemoveFolder(folder);
    return 0;
}
