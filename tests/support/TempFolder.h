// A new empty folder under the temporary folder, removed with everything in
// it (read-only entries included) when the object goes out of scope.
#pragma once

#include <string>

class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& path() const { return path_; }
    // path() + "\\" + relative
    std::wstring operator/(const std::wstring& relative) const { return path_ + L"\\" + relative; }

    // Creates a file (and its folders) with the given content.
    void WriteFile(const std::wstring& relative, const std::string& content = {}) const;

  private:
    std::wstring path_;
};

// Deletes a folder tree, clearing read-only attributes on the way.
void DeleteTree(const std::wstring& folder);

// The bytes of a file, empty when it cannot be read; others may go on writing it.
std::string ReadWholeFile(const std::wstring& path);
