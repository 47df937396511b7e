// A kit laid out for a whole run of Setup: a copy of Setup.exe in a folder of
// its own with data\409.msi beside it, and the Recorder test program
// registered as the opener of .msi packages, so that what Setup opens can be
// read back; or, for the kit end to end, a real package and the real opener.
// Everything is undone when the object goes out of scope.
#pragma once

#include "tests/support/RecorderLog.h"
#include "tests/support/RegistryValueChange.h"
#include "tests/support/TempFolder.h"

#include <string>
#include <vector>

// The opener of .msi packages as Windows has it: the real package engine.
extern const wchar_t kEngineOpenCommand[];

class SetupStage {
  public:
    // kitFolderName: name of the folder that holds Setup.exe; its package is
    // the whole test package of 2.1.0, opened by the Recorder.
    explicit SetupStage(const std::wstring& kitFolderName);
    // A kit with a real package (none when packageFile is empty) and the given
    // open command for .msi packages, e.g. kEngineOpenCommand.
    SetupStage(const std::wstring& kitFolderName, const std::wstring& packageFile,
               const std::wstring& openCommand);
    SetupStage(const SetupStage&) = delete;
    SetupStage& operator=(const SetupStage&) = delete;

    const std::wstring& kitFolder() const { return kitFolder_; }
    std::wstring setup() const { return kitFolder_ + L"\\Setup.exe"; }
    std::wstring package() const { return kitFolder_ + L"\\data\\409.msi"; }
    // File the Recorder appends to (also for stand-ins the test adds).
    const std::wstring& recorderLog() const { return recorder_.path(); }
    const RecorderLog& recorder() const { return recorder_; }

    // Waits up to timeoutMs for at least `count` recorded starts and returns
    // all of them. With ignoreFolder the folders are returned empty.
    std::vector<RecordedRun> WaitForRecordedRuns(size_t count, bool ignoreFolder = false,
                                                 unsigned timeoutMs = 15000) const;
    // The starts of an upgrade from a package-engine installation: both runs
    // of the engine, then the package. The package's folder is returned empty:
    // it is the shell's choice.
    std::vector<RecordedRun> WaitForUpgradeRuns() const;

  private:
    TempFolder temp_;
    RecorderLog recorder_;
    std::wstring kitFolder_;
    RegistryValueChange extension_;
    RegistryValueChange openCommand_;
};
