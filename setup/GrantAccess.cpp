/*
 * Resolves the account to its SID, builds a one-entry ACL around it and writes that to the object
 * through a temporary security descriptor. The write is the last step, so an earlier failure
 * leaves the object's DACL as it was.
 */
#include "setup/GrantAccess.h"

#include "common/Scoped.h"

namespace {
constexpr DWORD kSidCapacity = 4096;
constexpr DWORD kDomainCapacity = 1024;
// ACL header, then the entry's header and mask; the SID follows them.
constexpr DWORD kAclOverhead = sizeof(ACL) + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
} // namespace

int GrantAccess(HANDLE object, const wchar_t* accountName, DWORD accessMask) {
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION))
        return 0;
    alignas(SID) BYTE sid[kSidCapacity];
    DWORD sidSize = sizeof(sid);
    wchar_t domain[kDomainCapacity];
    DWORD domainSize = kDomainCapacity;
    SID_NAME_USE use;
    if (!LookupAccountNameW(nullptr, accountName, sid, &sidSize, domain, &domainSize, &use))
        return 0;

    // A 16-byte SID gives 8 + 4 + 4 + 16 = 32 bytes.
    const DWORD aclSize = GetLengthSid(sid) + kAclOverhead;
    ScopedLocalMemory acl(LocalAlloc(LPTR, aclSize));
    if (!acl)
        return 0;
    // The descriptor only points to this ACL, which must therefore stay allocated until
    // SetKernelObjectSecurity returns.
    PACL dacl = static_cast<PACL>(acl.get());
    return InitializeAcl(dacl, aclSize, ACL_REVISION) &&
                   AddAccessAllowedAce(dacl, ACL_REVISION, accessMask, sid) &&
                   SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE) &&
                   SetKernelObjectSecurity(object, DACL_SECURITY_INFORMATION, &descriptor)
               ? 1
               : 0;
}
