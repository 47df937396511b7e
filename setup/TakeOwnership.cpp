/*
 * Sets the owner of an open kernel object to the user in the process token by writing a security
 * descriptor that holds only an owner, and gives up with 0 at the first failing step.
 */
#include "setup/TakeOwnership.h"

#include "common/Scoped.h"

namespace {
constexpr DWORD kTokenUserCapacity = 4096;
} // namespace

int TakeOwnership(HANDLE object) {
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION))
        return 0;
    ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return 0;
    // The owner SID lies inside this buffer and the descriptor only points to it, so both must
    // last until SetKernelObjectSecurity returns.
    alignas(TOKEN_USER) BYTE user[kTokenUserCapacity];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, user, sizeof(user), &size))
        return 0;
    // Written through the handle as it stands, without the inheritance
    // rework of SetSecurityInfo.
    return SetSecurityDescriptorOwner(&descriptor, reinterpret_cast<TOKEN_USER*>(user)->User.Sid,
                                      FALSE) &&
                   SetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION, &descriptor)
               ? 1
               : 0;
}
