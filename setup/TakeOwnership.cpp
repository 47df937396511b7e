#include "setup/TakeOwnership.h"

#include "common/Scoped.h"

#include <windows.h>

namespace {

const wchar_t kTakeOwnershipPrivilege[] = L"SeTakeOwnershipPrivilege";
constexpr DWORD kTokenUserCapacity = 4096;

// Enables the privilege on the token. A partial adjustment, when the token
// does not hold the privilege, succeeds with ERROR_NOT_ALL_ASSIGNED: only a
// last error of 0 counts.
bool EnableTakeOwnershipPrivilege(HANDLE token) {
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, kTakeOwnershipPrivilege, &privileges.Privileges[0].Luid))
        return false;
    return AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
           GetLastError() == ERROR_SUCCESS;
}

bool SetOwnerToTokenUser(HANDLE token, const wchar_t* path) {
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION))
        return false;
    alignas(TOKEN_USER) BYTE user[kTokenUserCapacity];
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, user, sizeof(user), &size))
        return false;
    return SetSecurityDescriptorOwner(&descriptor, reinterpret_cast<TOKEN_USER*>(user)->User.Sid,
                                      FALSE) &&
           SetFileSecurityW(path, OWNER_SECURITY_INFORMATION, &descriptor);
}

} // namespace

int TakeOwnership(const wchar_t* path) {
    ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ | TOKEN_ADJUST_PRIVILEGES, token.put()))
        return 0;
    // The privilege stays enabled after a success.
    if (EnableTakeOwnershipPrivilege(token.get()) && SetOwnerToTokenUser(token.get(), path))
        return 1;
    AdjustTokenPrivileges(token.get(), TRUE, nullptr, 0, nullptr, nullptr);
    return 0;
}
