#pragma once

// Launcher's whole run: makes the tray program start at logon when
// commandLine (the tray program's path) is not empty, stops that when it is.
// A scheduled task on Vista and later, the machine's Run value before.
// showCommand only appears in the trace line. Returns 0 on every path.
int LauncherEntry(const wchar_t* commandLine, int showCommand);
