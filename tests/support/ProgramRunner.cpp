/*
 * Starts a program as a child, waits for its end and gathers the debug strings it wrote. One
 * RunProgram reads the shared debug buffer itself, the other picks the child's lines out of a
 * recorder the caller already has running. Both start the child through Start and end an overdue
 * one through EndAfterTimeout, so a ProgramRun is filled in the same way by either. The rest finds
 * programs, in folders that FindProgramsIn can redirect, and lists a program's children.
 */
#include "tests/support/ProgramRunner.h"

#include "KitPaths.h"
#include "common/Scoped.h"
#include "tests/support/DebugOutputRecorder.h"
#include "tools/DbwinListener.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

namespace {

// The context is the vector that RunProgram hands to ReadUntilExit along with this function.
void KeepLine(void* context, DWORD, const wchar_t* line) {
    static_cast<std::vector<std::wstring>*>(context)->push_back(line);
}

// Starts the program; false (with the error in run.result) when it cannot.
bool Start(const std::wstring& commandLine, int showCommand, const std::wstring& workingFolder,
           ProgramRun& run, ScopedHandle& process) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Zero is a real show command (SW_HIDE), so only a negative value means that none was given.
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
        return false;
    }
    run.result.started = true;
    run.result.processId = started.dwProcessId;
    process.reset(started.hProcess);
    ScopedHandle(started.hThread).reset();
    return true;
}

// TerminateProcess returns before the process has ended. The wait lets GetExitCodeProcess
// afterwards report the 1 set here instead of STILL_ACTIVE.
void EndAfterTimeout(HANDLE process, ProgramRun& run) {
    run.result.timedOut = true;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
}

} // namespace

// The lines are read through the shared debug-output buffer rather than as a
// debugger: Wine runs 32-bit programs on a 64-bit system without delivering
// debug events, and the buffer works for both sizes alike.
ProgramRun RunProgram(const std::wstring& commandLine, int showCommand, DWORD timeoutMs,
                      const std::wstring& workingFolder) {
    ProgramRun run;
    // Opened before the child starts: strings written while nobody listens are lost.
    DbwinListener listener;
    if (!listener.Open()) {
        ADD_FAILURE() << "another program holds the debug-output buffer";
        return run;
    }
    ScopedHandle process;
    if (!Start(commandLine, showCommand, workingFolder, run, process))
        return run;
    if (!listener.ReadUntilExit(process.get(), run.result.processId, timeoutMs, KeepLine,
                                &run.lines))
        EndAfterTimeout(process.get(), run);
    GetExitCodeProcess(process.get(), &run.result.exitCode);
    return run;
}

ProgramRun RunProgram(DebugOutputRecorder& recorder, const std::wstring& commandLine,
                      DWORD timeoutMs) {
    ProgramRun run;
    ScopedHandle process;
    if (!Start(commandLine, -1, {}, run, process))
        return run;
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0)
        EndAfterTimeout(process.get(), run);
    GetExitCodeProcess(process.get(), &run.result.exitCode);
    // The recorder may hold lines of other processes as well; the writer's identifier picks out
    // this child's.
    for (const DebugLine& line : recorder.Lines())
        if (line.writer == run.result.processId)
            run.lines.push_back(line.text);
    return run;
}

namespace {
// The build's folders on the kit's drives, or one folder that holds them all.
std::wstring g_distFolder = KIT_DIST_DIR;
std::wstring g_testFolder = KIT_TEST_BIN_DIR;
} // namespace

// Both folders change together, so DistProgram and TestProgram then look in the same place.
void FindProgramsIn(const std::wstring& folder) {
    g_distFolder = folder;
    g_testFolder = folder;
}

std::wstring DistProgram(const wchar_t* name) {
    return g_distFolder + L"\\" + name;
}

std::wstring TestProgram(const wchar_t* name) {
    return g_testFolder + L"\\" + name;
}

// Without the variable the text stays empty and the answer is true; a 64-bit build answers true
// whatever it holds.
bool DebugEventsArrive() {
    wchar_t way[16] = {};
    GetEnvironmentVariableW(L"KIT_WINE32", way, 16);
    return sizeof(void*) == 8 || wcscmp(way, L"wow64") != 0;
}

std::vector<DWORD> ChildProcesses(DWORD parentId, const wchar_t* imageName) {
    std::vector<DWORD> children;
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        // Windows keeps the parent's identifier after the parent has ended, so children that
        // outlive it are still found.
        if (entry.th32ParentProcessID == parentId && _wcsicmp(entry.szExeFile, imageName) == 0)
            children.push_back(entry.th32ProcessID);
    }
    return children;
}

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}
