// Records the file and security calls that folder removal makes, in order,
// one text per call, while passing them on to the system:
//   L"attributes ~\\a.txt 20"          attributes in hex, set through a handle
//                                      (NtSetInformationFile)
//   L"owner ~\\a.txt token user"       SetKernelObjectSecurity with an owner
//   L"dacl ~\\a.txt [allow S-1-5-32-544 10000000 flags 0] revision 2 size 32"
//   L"... by name"                     the same through SetFileAttributesW or
//                                      SetFileSecurityW, which act on a path
//   L"delete ~\\a.txt", L"rmdir ~\\sub" DeleteFileW, RemoveDirectoryW, or the
//                                      same through a handle (its disposition)
//   L"privilege SeTakeOwnershipPrivilege enabled with previous state",
//   L"privilege SeTakeOwnershipPrivilege attributes 0", L"privileges all disabled"
//                                      AdjustTokenPrivileges
// A handle is shown by the path CreateFileW opened it under; a path's long
// form ("\\?\" in front) is shown as the path. Every CreateFileW is listed
// apart, in opens():
//   L"open ~\\sub share rw"            share mode r, w, d; " following links"
//                                      unless opened as itself (open reparse
//                                      point, backup semantics)
//   L"open \\?\~\\sub share rw"       the same, opened by its long form
// Paths below the root given to the constructor begin with "~". Wine runs the
// tests as root and enforces no access rules, so the recorder can also play
// a system that does: deny chosen calls, or shut a path out.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FileSecurityRecorder {
  public:
    explicit FileSecurityRecorder(const std::wstring& root);
    ~FileSecurityRecorder();
    FileSecurityRecorder(const FileSecurityRecorder&) = delete;
    FileSecurityRecorder& operator=(const FileSecurityRecorder&) = delete;

    std::vector<std::wstring> events() const;
    std::vector<std::wstring> opens() const;
    // The events that name path ("~\\..." form), without the path, and
    // where they stand in events().
    std::vector<std::wstring> EventsOf(const std::wstring& path) const;
    std::vector<size_t> Positions(const std::wstring& path) const;

    // The next `times` calls (every later call by default) of function fail
    // with error instead of being carried out: OpenProcessToken,
    // LookupPrivilegeValueW, GetTokenInformation, SetKernelObjectSecurity,
    // SetFileSecurityW, AllocateAndInitializeSid.
    void Fail(const std::wstring& function, DWORD error, int times = -1);
    // The process token does not hold the privileges: enabling one is a
    // partial adjustment (success with ERROR_NOT_ALL_ASSIGNED).
    void WithoutPrivileges();
    // The access rules of path ("~\\..." form) keep the process out until a
    // DACL is written to it: before that, opening it for anything but reading
    // its attributes and taking it over (L"open ~\\... denied"), listing it
    // (L"list ~\\... denied") and changing its attributes by name are denied.
    // Rules that let the process traverse the folder deny its listing only.
    void ShutOut(const std::wstring& path);
    void DenyListing(const std::wstring& path);
    // Runs action once, right after the call recorded as event was made:
    // someone else's change at that moment.
    void After(const std::wstring& event, std::function<void()> action);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The text SID of the process's token user.
std::wstring TokenUserSid();
