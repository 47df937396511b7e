#include "logonstart/AdministratorsGroupName.h"

#include "common/Scoped.h"

#include <cstring>
#include <cwchar>

namespace {
constexpr DWORD kAnsiNameCapacity = 256;
} // namespace

void GetAdministratorsGroupName(wchar_t (&name)[kGroupNameCapacity]) {
    wmemset(name, 0, kGroupNameCapacity);
    char ansiName[kAnsiNameCapacity] = {};
    char domain[kAnsiNameCapacity] = {};

    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    ScopedSid administrators;
    if (AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                 DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, administrators.put())) {
        DWORD nameSize = kAnsiNameCapacity;
        DWORD domainSize = kAnsiNameCapacity;
        SID_NAME_USE use;
        // A failed lookup leaves the name empty; the scheduler then decides.
        LookupAccountSidA(nullptr, administrators.get(), ansiName, &nameSize, domain, &domainSize,
                          &use);
        administrators.reset();
    }

    // The zero fill supplies the terminator: the last character is never written.
    MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, ansiName,
                        static_cast<int>(strnlen(ansiName, kAnsiNameCapacity)), name,
                        kGroupNameCapacity - 1);
}
