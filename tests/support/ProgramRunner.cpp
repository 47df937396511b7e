#include "tests/support/ProgramRunner.h"

#include "KitPaths.h"

ProgramRun RunProgram(const std::wstring& commandLine, int showCommand, DWORD timeoutMs,
                      const std::wstring& workingFolder) {
    ProgramRun run;
    DebugRunOptions options;
    options.commandLine = commandLine;
    options.showCommand = showCommand;
    options.timeoutMs = timeoutMs;
    options.workingFolder = workingFolder;
    run.result = RunWithDebugStrings(
        options, [&run](const std::wstring& line) { run.lines.push_back(line); });
    return run;
}

std::wstring DistProgram(const wchar_t* name) {
    return std::wstring(KIT_DIST_DIR L"\\") + name;
}

std::wstring TestProgram(const wchar_t* name) {
    return std::wstring(KIT_TEST_BIN_DIR L"\\") + name;
}

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}
