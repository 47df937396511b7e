#include "tests/support/NamedProcess.h"

#include "tests/support/ProgramRunner.h"

#include <psapi.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {
// Passed as a bare name, so it refers to the process's working folder, which is where WaitForNote
// looks for it.
const wchar_t kStandInLog[] = L"stand-in.log";
}

NamedProcess::NamedProcess(const wchar_t* program, const std::wstring& imageName,
                           const std::wstring& arguments) {
    const std::wstring image = folder_ / imageName;
    if (!CopyFileW(TestProgram(program).c_str(), image.c_str(), FALSE)) {
        ADD_FAILURE() << "cannot copy the test program, error " << GetLastError();
        return;
    }
    Start(image, arguments);
}

NamedProcess::NamedProcess(const InstalledImage& image, const std::wstring& arguments) {
    Start(image.path, arguments);
}

void NamedProcess::StartAgain() {
    Start(image_, arguments_);
}

void NamedProcess::Start(const std::wstring& image, const std::wstring& arguments) {
    // StartAgain passes these very members, so both lines are then self-assignments, which
    // std::wstring allows.
    image_ = image;
    arguments_ = arguments;
    std::wstring commandLine = Quoted(image);
    if (!arguments.empty())
        commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(image.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, folder_.path().c_str(), &startup, &info)) {
        ADD_FAILURE() << "cannot start the test program, error " << GetLastError();
        return;
    }
    ScopedHandle(info.hThread).reset();
    // Replaces the handle of an earlier run, so that after StartAgain the waiting methods and
    // pid() refer to the new process.
    process_.reset(info.hProcess);
    pid_ = info.dwProcessId;
}

NamedProcess::~NamedProcess() {
    // Windows does not delete the image of a running process. The wait lets the process end before
    // folder_, a member and so destroyed after this body, removes the copy.
    if (Running()) {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 5000);
    }
}

bool NamedProcess::Running() const {
    // A zero timeout asks without waiting: WAIT_TIMEOUT means that the process has not ended yet.
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

bool NamedProcess::WaitForExit(DWORD timeoutMs, DWORD* exitCode) const {
    if (!process_ || WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0)
        return false;
    if (exitCode != nullptr)
        GetExitCodeProcess(process_.get(), exitCode);
    return true;
}

StandInTray::StandInTray(const std::wstring& imageName)
    : process_(L"TrayStandIn.exe", imageName, Quoted(kStandInLog)) {
    WaitUntilReady();
}

StandInTray::StandInTray(const InstalledImage& image) : process_(image, Quoted(kStandInLog)) {
    WaitUntilReady();
}

void StandInTray::WaitUntilReady() {
    // The first window in a fresh Wine prefix starts the prefix's desktop
    // process, and a loaded machine may take longer than the 10 s Wine waits
    // for it: the stand-in then ends without a window, and a new start finds
    // the desktop.
    for (int start = 1;; ++start) {
        if (WaitForNote("ready", 30000))
            return;
        // A new start makes sense just when the process has ended by itself. One that still runs
        // without a note after 30 s, or a third failed start, ends the attempts.
        if (!process_.started() || process_.Running() || start == 3)
            break;
        process_.StartAgain();
    }
    ADD_FAILURE() << "the tray stand-in did not start";
}

bool StandInTray::ReceivedCloseMessage(DWORD timeoutMs) const {
    return WaitForNote("close", timeoutMs);
}

bool StandInTray::WaitForNote(const char* note, DWORD timeoutMs) const {
    const std::wstring log = process_.folder() / kStandInLog;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        // Read after the check, so that a note written just before the end counts.
        const bool ended = !process_.Running();
        // The file is read afresh in each round and a line must match as a whole, so a
        // half-written "clo" does not count as "close" and is looked at again 50 ms later.
        std::istringstream lines(ReadWholeFile(log));
        for (std::string line; std::getline(lines, line);)
            if (line == note)
                return true;
        // Checked after the reading, so even a timeout of 0 looks at the log once.
        if (ended || GetTickCount64() > deadline)
            return false;
        Sleep(50);
    }
}

bool WaitUntilNoProcessNamed(const wchar_t* imageName, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        DWORD ids[4096] = {};
        DWORD bytes = 0;
        bool found = false;
        if (EnumProcesses(ids, sizeof(ids), &bytes)) {
            for (DWORD i = 0; i < bytes / sizeof(DWORD) && !found; ++i) {
                ScopedHandle process(
                    OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
                wchar_t name[MAX_PATH] = {};
                // An identifier that cannot be opened, for instance because its process has just
                // ended, counts as no match.
                found = process && GetModuleBaseNameW(process.get(), nullptr, name, MAX_PATH) &&
                        lstrcmpiW(name, imageName) == 0;
            }
        }
        if (!found)
            return true;
        if (GetTickCount64() > deadline)
            return false;
        Sleep(200);
    }
}

int EnumerationPosition(DWORD pid) {
    DWORD ids[4096] = {};
    DWORD bytes = 0;
    if (!EnumProcesses(ids, sizeof(ids), &bytes))
        return -1;
    // EnumProcesses reports bytes, so 12 bytes are three identifiers; with 4, 312 and 520 listed,
    // 312 gives position 1.
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i)
        if (ids[i] == pid)
            return static_cast<int>(i);
    return -1;
}
