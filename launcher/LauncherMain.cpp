// Launcher's program entry; the runtime's start-up code hands it the command
// line without the program's own path.
#include "launcher/LauncherEntry.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int showCommand) {
    return LauncherEntry(commandLine, showCommand);
}
