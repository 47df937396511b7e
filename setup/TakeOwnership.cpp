/*
 * Gives a kernel object a new owner by writing an owner-only security descriptor through the
 * object's open handle; the SID for it can come from the process's token, read here into a buffer
 * of the caller's.
 */
#include "setup/TakeOwnership.h"

#include "common/Scoped.h"

int TakeOwnership(HANDLE object, PSID owner) {
    SECURITY_DESCRIPTOR descriptor;
    // Written through the handle as it stands, without the inheritance
    // rework of SetSecurityInfo.
    return InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                   SetSecurityDescriptorOwner(&descriptor, owner, FALSE) &&
                   SetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION, &descriptor)
               ? 1
               : 0;
}

PSID ReadTokenUser(BYTE (&user)[kTokenUserCapacity]) {
    ScopedHandle token;
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) ||
        !GetTokenInformation(token.get(), TokenUser, user, kTokenUserCapacity, &size))
        return nullptr;
    // The SID lies inside user itself, so the result is good only while that buffer lives
    // unchanged.
    return reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
}
