// A kit laid out for a whole run of Setup: a copy of Setup.exe in a folder of
// its own with data\409.msi beside it, and the Recorder test program
// registered as the opener of .msi packages, so that what Setup opens can be
// read back. Everything is undone when the object goes out of scope.
#pragma once

#include "tests/support/TempFolder.h"

#include <ostream>
#include <string>
#include <vector>

// One start of the Recorder: its arguments (the command line without its own
// path) and its working folder.
struct RecordedRun {
    std::wstring arguments;
    std::wstring folder;
    bool operator==(const RecordedRun& other) const {
        return arguments == other.arguments && folder == other.folder;
    }
};
void PrintTo(const RecordedRun& run, std::ostream* out);

class SetupStage {
  public:
    // kitFolderName: name of the folder that holds Setup.exe.
    explicit SetupStage(const std::wstring& kitFolderName);
    ~SetupStage();
    SetupStage(const SetupStage&) = delete;
    SetupStage& operator=(const SetupStage&) = delete;

    const std::wstring& kitFolder() const { return kitFolder_; }
    std::wstring setup() const { return kitFolder_ + L"\\Setup.exe"; }
    std::wstring package() const { return kitFolder_ + L"\\data\\409.msi"; }
    // File the Recorder appends to (also for stand-ins the test adds).
    const std::wstring& recorderLog() const { return log_; }

    // Waits up to timeoutMs for at least `count` recorded starts and returns
    // all of them. With ignoreFolder the folders are returned empty.
    std::vector<RecordedRun> WaitForRecordedRuns(size_t count, bool ignoreFolder = false,
                                                 unsigned timeoutMs = 15000) const;

  private:
    TempFolder temp_;
    std::wstring kitFolder_;
    std::wstring log_;
    std::wstring savedExtension_;
    std::wstring savedOpenCommand_;
};
