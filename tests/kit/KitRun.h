// What the kit tests share: a whole run of Setup and how its trace is read.
#pragma once

#include "tests/support/ProgramRunner.h"

#include <string>
#include <vector>

// Setup's trace lines without their prefix. Of the lines that list running
// processes ("<name>  (PID: <id>)"), which depend on the machine, only
// keptProcessLine stays.
std::vector<std::wstring> SetupMessages(const ProgramRun& run,
                                        const std::wstring& keptProcessLine = {});

// The listing line of a process as Setup traces it.
std::wstring ProcessLine(const wchar_t* imageName, DWORD pid);

// Setup started, ended by itself and with exit code 0.
void ExpectCleanEnd(const ProgramRun& run);

// How long Setup may take on a path that runs the package engine: two runs of
// up to a minute each, and a slow machine.
constexpr DWORD kSetupTimeoutMs = 200000;
// How long an installation that Setup opened may take to finish.
constexpr DWORD kInstallTimeoutMs = 180000;
