#include "setup/GrantAccess.h"

#include "common/Scoped.h"

namespace {
// ACL header, then the entry's header and mask; the SID follows them.
constexpr DWORD kAclOverhead = sizeof(ACL) + sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
} // namespace

int GrantAccess(HANDLE object, PSID account, DWORD accessMask) {
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION))
        return 0;
    const DWORD aclSize = GetLengthSid(account) + kAclOverhead;
    ScopedLocalMemory acl(LocalAlloc(LPTR, aclSize));
    if (!acl)
        return 0;
    PACL dacl = static_cast<PACL>(acl.get());
    return InitializeAcl(dacl, aclSize, ACL_REVISION) &&
                   AddAccessAllowedAce(dacl, ACL_REVISION, accessMask, account) &&
                   SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE) &&
                   SetKernelObjectSecurity(object, DACL_SECURITY_INFORMATION, &descriptor)
               ? 1
               : 0;
}
