// Records the file and security calls that folder removal makes, in order,
// one text per call, while passing them on to the system:
//   L"attributes ~\\a.txt 20"          attributes in hex, set through a handle
//                                      (NtSetInformationFile)
//   L"owner ~\\a.txt token user"       SetKernelObjectSecurity with an owner
//   L"dacl ~\\a.txt [allow S-1-5-32-544 10000000 flags 0] revision 2 size 32"
//   L"... by name"                     the same through SetFileAttributesW or
//                                      SetFileSecurityW, which act on a path
//   L"delete ~\\a.txt", L"rmdir ~\\sub" DeleteFileW, RemoveDirectoryW
//   L"privilege SeTakeOwnershipPrivilege enabled with previous state",
//   L"privilege SeTakeOwnershipPrivilege attributes 0", L"privileges all disabled"
//                                      AdjustTokenPrivileges
// A handle is shown by the path CreateFileW opened it under. Every CreateFileW
// is listed apart, in opens():
//   L"open ~\\sub share rw"            share mode r, w, d; " following links"
//                                      unless opened as itself (open reparse
//                                      point, backup semantics)
// Paths below the root given to the constructor begin with "~". Wine runs the
// tests as root and enforces no access rules, so the recorder can also play
// a system that does: deny chosen calls, or shut a path out.
#pragma once

#include <windows.h>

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

    // Every later call of function fails with error instead of being carried
    // out: OpenProcessToken, LookupPrivilegeValueW, GetTokenInformation,
    // SetKernelObjectSecurity, SetFileSecurityW, LookupAccountSidW.
    void Fail(const std::wstring& function, DWORD error);
    // The process token does not hold the privileges: enabling one is a
    // partial adjustment (success with ERROR_NOT_ALL_ASSIGNED).
    void WithoutPrivileges();
    // The access rules of path ("~\\..." form) keep the process out until a
    // DACL is written to it: before that, opening it to change attributes
    // (L"open ~\\... denied") and changing them by name are denied.
    void ShutOut(const std::wstring& path);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The text SID of the process's token user.
std::wstring TokenUserSid();
