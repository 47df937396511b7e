// Runs a whole program as a child and returns the strings it sent to the
// debugger output, in order, with its exit code.
#pragma once

#include "tools/DebugStringRunner.h"

#include <string>
#include <vector>

struct ProgramRun {
    DebugRunResult result;
    std::vector<std::wstring> lines;
};

ProgramRun RunProgram(const std::wstring& commandLine, int showCommand = -1,
                      DWORD timeoutMs = 60000, const std::wstring& workingFolder = {});

// Windows path of a program of the build under test, e.g. L"Setup.exe" of dist/win32.
std::wstring DistProgram(const wchar_t* name);
// Windows path of a helper program built for the tests.
std::wstring TestProgram(const wchar_t* name);
// Makes DistProgram and TestProgram name files in this one folder instead of
// the build's folders (a program that carries the kit beside it, on a machine
// without the kit's drives).
void FindProgramsIn(const std::wstring& folder);
// Whether a debugger receives the debug events of the programs under test:
// not in Wine's WoW64 mode (the kit runs the 32-bit tests so where the kernel
// runs no 32-bit programs), which delivers none to a debugger of either size.
bool DebugEventsArrive();
// Skips a test that reads a program as its debugger where that cannot work.
#define KIT_SKIP_WITHOUT_DEBUG_EVENTS()                                                            \
    if (!DebugEventsArrive())                                                                      \
    GTEST_SKIP() << "Wine's WoW64 mode delivers no debug events to a debugger"
// Identifiers of the running processes of this image name (e.g.
// L"TraceSubject.exe") that the process `parentId` started.
std::vector<DWORD> ChildProcesses(DWORD parentId, const wchar_t* imageName);
// "\"path\"" for a command line.
std::wstring Quoted(const std::wstring& path);
