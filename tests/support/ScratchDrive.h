// A drive letter of the test prefix for one test: Q: made a link in the
// prefix's dosdevices folder to a new temporary folder, so that whatever
// reaches the drive's root reaches only that folder. Wine counts it as a fixed
// local drive. The links and the folder go when the object goes out of scope.
#pragma once

#include "tests/support/TempFolder.h"

#include <string>

class ScratchDrive {
  public:
    // Reports a failure to the running test when Q: is taken or cannot be made.
    ScratchDrive();
    ~ScratchDrive();
    ScratchDrive(const ScratchDrive&) = delete;
    ScratchDrive& operator=(const ScratchDrive&) = delete;

    // "Q:\" + relative
    std::wstring operator/(const std::wstring& relative) const;
    // Creates a file (and its folders) on the drive.
    void WriteFile(const std::wstring& relative, const std::string& content = {}) const;
    // Makes R: a second name of the same folder, as subst or a mapped folder
    // gives, until the object goes.
    void AlsoAsR();

  private:
    TempFolder folder_;
    std::string link_;
    std::string alias_;
};
