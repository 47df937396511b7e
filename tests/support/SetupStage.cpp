/*
 * Registers an opener for .msi packages, then lays out the kit folder with Setup.exe and, if one
 * is given, the package. A test runs Setup from there and reads through the wait methods what the
 * opener recorded. Those methods blank the folders that a test does not want to compare.
 */
#include "tests/support/SetupStage.h"

#include "tests/support/PackageEngine.h"
#include "tests/support/ProgramRunner.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {
// Wine's shell reads the class from HKEY_CLASSES_ROOT only, not from the
// user's classes.
const wchar_t kOpenCommandKey[] = L"Msi.Package\\shell\\Open\\command";
const wchar_t kMsiExtensionKey[] = L".msi";

} // namespace

const wchar_t kEngineOpenCommand[] = L"C:\\windows\\system32\\msiexec.exe /i \"%1\" %*";

// A whole package, which the recorder stands in for the engine to open.
SetupStage::SetupStage(const std::wstring& kitFolderName)
    : SetupStage(kitFolderName, FixturePackage(L"2.1.0"),
                 Quoted(TestProgram(L"Recorder.exe")) + L" /i \"%1\" %*") {}

SetupStage::SetupStage(const std::wstring& kitFolderName, const std::wstring& packageFile,
                       const std::wstring& openCommand)
    : extension_(HKEY_CLASSES_ROOT, kMsiExtensionKey, nullptr, L"Msi.Package"),
      openCommand_(HKEY_CLASSES_ROOT, kOpenCommandKey, nullptr, openCommand) {
    // Set before any copying, because setup() and package() build their paths from it.
    kitFolder_ = temp_ / kitFolderName;
    CreateDirectoryW(kitFolder_.c_str(), nullptr);
    EXPECT_TRUE(CopyFileW(DistProgram(L"Setup.exe").c_str(), setup().c_str(), FALSE));
    if (packageFile.empty())
        return;
    // CopyFileW creates no folders, so data must exist first. A kit without a package has no data
    // folder either.
    CreateDirectoryW((kitFolder_ + L"\\data").c_str(), nullptr);
    EXPECT_TRUE(CopyFileW(packageFile.c_str(), package().c_str(), FALSE))
        << "cannot copy the package, error " << GetLastError();
}

std::vector<RecordedRun> SetupStage::WaitForRecordedRuns(size_t count, bool ignoreFolder,
                                                         unsigned timeoutMs) const {
    std::vector<RecordedRun> runs = recorder_.WaitForRuns(count, timeoutMs);
    if (ignoreFolder)
        for (RecordedRun& run : runs)
            run.folder.clear();
    return runs;
}

std::vector<RecordedRun> SetupStage::WaitForUpgradeRuns() const {
    std::vector<RecordedRun> runs = WaitForRecordedRuns(3);
    // The wait can end with fewer runs or find more; only with exactly three is the last one taken
    // for the package.
    if (runs.size() == 3)
        runs[2].folder.clear();
    return runs;
}
