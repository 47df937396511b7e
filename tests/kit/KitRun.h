// What the kit tests share: a whole run of Setup, how its trace and that of
// the Launcher runs of the packages are read, and where the tray program's
// start at logon is checked.
#pragma once

#include "tests/support/DebugOutputRecorder.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/RegistryValueChange.h"

#include <memory>
#include <string>
#include <vector>

// Setup's trace lines without their prefix. Of the lines that list running
// processes ("<name>  (PID: <id>)"), which depend on the machine, only
// keptProcessLine stays.
std::vector<std::wstring> SetupMessages(const ProgramRun& run,
                                        const std::wstring& keptProcessLine = {});

// Setup's messages as SetupMessages gives them, and the trace lines of the
// Launcher runs of the packages, whole, in the order the machine's debug
// output carried them.
std::vector<std::wstring> KitMessages(const std::vector<DebugLine>& lines, DWORD setupPid,
                                      const std::wstring& keptProcessLine = {});

// One run of Launcher by the package engine, which starts it without a show
// command.
extern const wchar_t kLauncherRun[];

// The logon task "Orvane Ferrolux" starts the tray program (the command line
// the package gives Launcher), as far as the scheduler keeps such a task.
void ExpectLogonTask(const std::wstring& trayProgram);

// While it lives, Setup and Launcher are told they run on Windows XP (Wine's
// version setting per program) when beforeVista holds; nothing otherwise.
class KitOnWindowsXp {
  public:
    explicit KitOnWindowsXp(bool beforeVista);

  private:
    std::unique_ptr<RegistryValueChange> setup_;
    std::unique_ptr<RegistryValueChange> launcher_;
};

// The listing line of a process as Setup traces it.
std::wstring ProcessLine(const wchar_t* imageName, DWORD pid);

// Setup started, ended by itself and with exit code 0.
void ExpectCleanEnd(const ProgramRun& run);

// How long Setup may take on a path that runs the package engine: two runs of
// up to a minute each, and a slow machine.
constexpr DWORD kSetupTimeoutMs = 200000;
// How long an installation that Setup opened may take to finish.
constexpr DWORD kInstallTimeoutMs = 180000;
