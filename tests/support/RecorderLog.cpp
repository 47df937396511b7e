/*
 * Names a log file to child processes through this process's environment and reads it back as one
 * run per line. The object must exist before a child starts, because a child receives its
 * environment at creation. Runs reads the whole file afresh on each call, and WaitForRuns polls
 * it.
 */
#include "tests/support/RecorderLog.h"

#include "appframe/CommandTail.h"

#include <windows.h>

#include <sstream>

namespace {

const wchar_t kLogVariable[] = L"KIT_RECORDER_LOG";
const wchar_t kHoldVariable[] = L"KIT_RECORDER_HOLD";

std::wstring Widen(const std::string& text) {
    // The first call asks for the size alone. With an explicit length no terminator is counted,
    // and empty text gives 0 and so an empty string.
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

} // namespace

void PrintTo(const RecordedRun& run, std::ostream* out) {
    std::string arguments(run.arguments.begin(), run.arguments.end());
    std::string folder(run.folder.begin(), run.folder.end());
    *out << "{arguments: [" << arguments << "], folder: [" << folder << "]}";
}

RecorderLog::RecorderLog() : path_(temp_ / L"recorded.txt") {
    SetEnvironmentVariableW(kLogVariable, path_.c_str());
}

RecorderLog::~RecorderLog() {
    // A null value removes the variable, so programs started later no longer inherit it.
    SetEnvironmentVariableW(kLogVariable, nullptr);
    SetEnvironmentVariableW(kHoldVariable, nullptr);
}

void RecorderLog::HoldRunsWith(const wchar_t* text) const {
    SetEnvironmentVariableW(kHoldVariable, text);
}

std::vector<RecordedRun> RecorderLog::Runs() const {
    std::vector<RecordedRun> runs;
    std::wistringstream lines(Widen(ReadWholeFile(path_)));
    for (std::wstring line; std::getline(lines, line);) {
        // Arguments may contain a tab but a Windows folder name cannot, so the last tab is the
        // separator. Without one, substr takes the whole line and the folder stays empty.
        size_t tab = line.rfind(L'\t');
        RecordedRun run;
        run.arguments = CommandLineTail(line.substr(0, tab).c_str());
        if (tab != std::wstring::npos)
            run.folder = line.substr(tab + 1);
        runs.push_back(run);
    }
    return runs;
}

std::vector<RecordedRun> RecorderLog::WaitForRuns(size_t count, unsigned timeoutMs) const {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        std::vector<RecordedRun> runs = Runs();
        // After the deadline the list may be shorter than count, so callers must check its size.
        if (runs.size() >= count || GetTickCount64() > deadline)
            return runs;
        Sleep(50);
    }
}
