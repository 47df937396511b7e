// A drive letter of the test prefix for one test: Q: made a link in the
// prefix's dosdevices folder to a new temporary folder, so that whatever
// reaches the drive's root reaches only that folder. Wine counts it as a fixed
// local drive. The links and the folder go when the object goes out of scope.
#pragma once

#include "tests/support/TempFolder.h"

#include <string>
#include <utility>
#include <vector>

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
    // Makes `letter`: a second name of the drive's folder `relative` (of its
    // root when empty), as subst or a DOS Devices entry gives, until the
    // object goes. The folder must exist.
    void AlsoAs(wchar_t letter, const std::wstring& relative = {});
    // Makes `letter` a name of any folder of the prefix (a Windows path),
    // until the object goes.
    void LetterOnto(wchar_t letter, const std::wstring& folder);

    // Makes the drive's folder `relative` the share \\server\share, as Wine
    // reaches shares (a link in the prefix's dosdevices\unc), until the
    // object goes.
    void ShareAs(const std::wstring& server, const std::wstring& share,
                 const std::wstring& relative);

  private:
    // The prefix's folder of drive links (dosdevices), with its separator.
    std::string DriveLinks() const;

    TempFolder folder_;
    std::string link_;
    // Each further letter or share: its link and its Windows name.
    std::vector<std::pair<std::string, std::wstring>> aliases_;
};
