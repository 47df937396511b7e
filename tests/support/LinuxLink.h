// A Linux symbolic link in the test prefix's file system, removed again when
// the object goes out of scope. Wine has no CreateSymbolicLinkW, but lists
// such a link to a folder as a folder that is a reparse point
// (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT), as Windows lists
// a junction or a folder link.
//
// Wine does not remove such links as Windows removes links: RemoveDirectoryW
// on a link to an empty folder removes that folder and leaves the link, and
// on a link to a folder that holds files it fails.
#pragma once

#include <functional>
#include <string>
#include <vector>

class LinuxLink {
  public:
    // Makes link (a Windows path whose folder exists) point to target and
    // returns once Wine sees it; reports a failure to the running test.
    LinuxLink(const std::wstring& target, const std::wstring& link);
    ~LinuxLink();
    LinuxLink(const LinuxLink&) = delete;
    LinuxLink& operator=(const LinuxLink&) = delete;

  private:
    std::wstring link_;
};

// Wine's Linux path of a Windows path in the test prefix; empty when it has none.
std::string LinuxPath(const std::wstring& path);
// Runs a Linux program ("/bin/ln") with its arguments, each quoted, and waits
// up to 5 s until done() holds: Wine starts Linux programs too, but their
// handles cannot be waited for. Returns done().
bool RunLinux(const char* program, const std::vector<std::string>& arguments,
              const std::function<bool()>& done);
