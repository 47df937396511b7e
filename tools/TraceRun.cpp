// TraceRun: runs Setup or Launcher (or any program) and prints the lines it
// sends to the debugger output, since the programs write nothing else.
//
//   TraceRun.exe [/show:N] [/timeout:SECONDS] [/log:FILE] [/wait] program [arguments...]
//   TraceRun.exe /?
//
// Every word before the program that begins with a slash or a hyphen, with or
// without quotes around it, is an option: an unknown one is named and refused
// with the usage (253), and so is a second /log:. The rest of the command
// line, from the program on, is the program's own command line, as written.
// A log begins each run with one line: the local date and time, TraceRun's
// version and its whole command line. Each line is printed as received; a line
// break is added only after a line that has none. Exceptions of the program
// are printed as lines of their own. TraceRun exits with the program's exit
// code, or with one of its own codes (246-253) when it could not follow the
// program to its own end; a line beginning "TraceRun: " then says why. The
// program never ends because TraceRun does, but for its time limit: on
// Ctrl+C, Ctrl+Break, the console's closing or shutdown TraceRun lets go of
// it and exits; a logoff is ignored.
#include "tools/TraceRunCommand.h"

#include <windows.h>

int wmain() {
    SetConsoleCtrlHandler(TraceRunConsoleHandler, TRUE);
    return TraceRunCommand(GetCommandLineW());
}
