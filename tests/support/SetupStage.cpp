#include "tests/support/SetupStage.h"

#include "tests/support/ProgramRunner.h"

#include <windows.h>

#include <gtest/gtest.h>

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
} // namespace

SetupStage::SetupStage(const std::wstring& kitFolderName) {
    kitFolder_ = temp_ / kitFolderName;
    temp_.WriteFile(kitFolderName + L"\\data\\409.msi", "not a real package");
    EXPECT_TRUE(CopyFileW(DistProgram(L"Setup.exe").c_str(), setup().c_str(), FALSE));
    savedExtension_ = GetDefault(kMsiExtensionKey);
    savedOpenCommand_ = GetDefault(kOpenCommandKey);
    SetDefault(kMsiExtensionKey, L"Msi.Package");
    SetDefault(kOpenCommandKey, Quoted(TestProgram(L"Recorder.exe")) + L" /i \"%1\" %*");
}

SetupStage::~SetupStage() {
    SetDefault(kMsiExtensionKey, savedExtension_);
    SetDefault(kOpenCommandKey, savedOpenCommand_);
}

std::vector<RecordedRun> SetupStage::WaitForRecordedRuns(size_t count, bool ignoreFolder,
                                                         unsigned timeoutMs) const {
    std::vector<RecordedRun> runs = recorder_.WaitForRuns(count, timeoutMs);
    if (ignoreFolder)
        for (RecordedRun& run : runs)
            run.folder.clear();
    return runs;
}
