#include "tests/support/SetupStage.h"

#include "appframe/CommandTail.h"
#include "tests/support/ProgramRunner.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {
// Wine's shell reads the class from HKEY_CLASSES_ROOT only, not from the
// user's classes.
const wchar_t kOpenCommandKey[] = L"Msi.Package\\shell\\Open\\command";
const wchar_t kMsiExtensionKey[] = L".msi";

std::wstring GetDefault(const wchar_t* key) {
    wchar_t text[1024] = {};
    DWORD size = sizeof(text);
    RegGetValueW(HKEY_CLASSES_ROOT, key, nullptr, RRF_RT_REG_SZ, nullptr, text, &size);
    return text;
}

void SetDefault(const wchar_t* key, const std::wstring& text) {
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetKeyValueW(HKEY_CLASSES_ROOT, key, nullptr, REG_SZ, text.c_str(),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
}

std::wstring Widen(const std::string& text) {
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}
std::string ReadWholeFile(const std::wstring& path) {
    std::string content;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return content;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0)
        content.append(chunk, read);
    CloseHandle(file);
    return content;
}
} // namespace

void PrintTo(const RecordedRun& run, std::ostream* out) {
    std::string arguments(run.arguments.begin(), run.arguments.end());
    std::string folder(run.folder.begin(), run.folder.end());
    *out << "{arguments: [" << arguments << "], folder: [" << folder << "]}";
}

SetupStage::SetupStage(const std::wstring& kitFolderName) {
    kitFolder_ = temp_ / kitFolderName;
    log_ = temp_ / L"recorded.txt";
    temp_.WriteFile(kitFolderName + L"\\data\\409.msi", "not a real package");
    EXPECT_TRUE(CopyFileW(DistProgram(L"Setup.exe").c_str(), setup().c_str(), FALSE));
    savedExtension_ = GetDefault(kMsiExtensionKey);
    savedOpenCommand_ = GetDefault(kOpenCommandKey);
    SetDefault(kMsiExtensionKey, L"Msi.Package");
    SetDefault(kOpenCommandKey, Quoted(TestProgram(L"Recorder.exe")) + L" /i \"%1\" %*");
    SetEnvironmentVariableW(L"KIT_RECORDER_LOG", log_.c_str());
}

SetupStage::~SetupStage() {
    SetEnvironmentVariableW(L"KIT_RECORDER_LOG", nullptr);
    SetDefault(kMsiExtensionKey, savedExtension_);
    SetDefault(kOpenCommandKey, savedOpenCommand_);
}

std::vector<RecordedRun> SetupStage::WaitForRecordedRuns(size_t count, bool ignoreFolder,
                                                         unsigned timeoutMs) const {
    std::vector<RecordedRun> runs;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        runs.clear();
        std::wistringstream lines(Widen(ReadWholeFile(log_)));
        for (std::wstring line; std::getline(lines, line);) {
            size_t tab = line.rfind(L'\t');
            RecordedRun run;
            run.arguments = CommandLineTail(line.substr(0, tab).c_str());
            if (!ignoreFolder && tab != std::wstring::npos)
                run.folder = line.substr(tab + 1);
            runs.push_back(run);
        }
        if (runs.size() >= count || GetTickCount64() > deadline)
            return runs;
        Sleep(100);
    }
}
