// The file the Recorder test program appends to: a fresh one for the lifetime
// of the object, named to the programs this process starts through the
// environment variable KIT_RECORDER_LOG.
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

class RecorderLog {
  public:
    RecorderLog();
    ~RecorderLog();
    RecorderLog(const RecorderLog&) = delete;
    RecorderLog& operator=(const RecorderLog&) = delete;

    const std::wstring& path() const { return path_; }
    // Starts whose command line holds this text record and then never end,
    // until this object goes.
    void HoldRunsWith(const wchar_t* text) const;
    // The starts recorded so far, in order.
    std::vector<RecordedRun> Runs() const;
    // Waits up to timeoutMs for at least `count` starts and returns all of them.
    std::vector<RecordedRun> WaitForRuns(size_t count, unsigned timeoutMs = 15000) const;

  private:
    TempFolder temp_;
    std::wstring path_;
};
