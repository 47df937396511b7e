#include "tests/support/ProgramRunner.h"

#include "KitPaths.h"
#include "common/Scoped.h"
#include "tools/DbwinListener.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

namespace {

void KeepLine(void* context, const wchar_t* line) {
    static_cast<std::vector<std::wstring>*>(context)->push_back(line);
}

} // namespace

// The lines are read through the shared debug-output buffer rather than as a
// debugger: Wine runs 32-bit programs on a 64-bit system without delivering
// debug events, and the buffer works for both sizes alike.
ProgramRun RunProgram(const std::wstring& commandLine, int showCommand, DWORD timeoutMs,
                      const std::wstring& workingFolder) {
    ProgramRun run;
    DbwinListener listener;
    if (!listener.Open()) {
        ADD_FAILURE() << "another program holds the debug-output buffer";
        return run;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (showCommand >= 0) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(showCommand);
    }
    std::wstring line = commandLine; // CreateProcessW may write to it
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup,
                        &started)) {
        run.result.error = GetLastError();
        return run;
    }
    run.result.started = true;
    run.result.processId = started.dwProcessId;
    ScopedHandle process(started.hProcess);
    ScopedHandle thread(started.hThread);
    if (!listener.ReadUntilExit(process.get(), started.dwProcessId, timeoutMs, KeepLine,
                                &run.lines)) {
        run.result.timedOut = true;
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
    }
    GetExitCodeProcess(process.get(), &run.result.exitCode);
    return run;
}

std::wstring DistProgram(const wchar_t* name) {
    return std::wstring(KIT_DIST_DIR L"\\") + name;
}

std::wstring TestProgram(const wchar_t* name) {
    return std::wstring(KIT_TEST_BIN_DIR L"\\") + name;
}

bool DebugEventsArrive() {
    wchar_t way[16] = {};
    GetEnvironmentVariableW(L"KIT_WINE32", way, 16);
    return sizeof(void*) == 8 || wcscmp(way, L"wow64") != 0;
}

std::vector<DWORD> ChildProcesses(DWORD parentId, const wchar_t* imageName) {
    std::vector<DWORD> children;
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID == parentId && _wcsicmp(entry.szExeFile, imageName) == 0)
            children.push_back(entry.th32ProcessID);
    }
    return children;
}

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}
