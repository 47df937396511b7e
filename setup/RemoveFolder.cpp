#include "setup/RemoveFolder.h"

#include "common/BoundedFormat.h"
#include "common/Scoped.h"
#include "setup/GrantAccess.h"
#include "setup/IsRemovableFolder.h"
#include "setup/OutputTrace.h"
#include "setup/TakeOwnership.h"

#include <windows.h>

#include <cwchar>

namespace {

const wchar_t kTraceIgnored[] = L"RemoveFolder, ignore \"%s\" folder\n";
const wchar_t kWholePath[] = L"%s";
const wchar_t kListingPattern[] = L"\\*.*";
const wchar_t kEntryName[] = L"\\%s";

// Characters of every path built here, terminator included.
constexpr size_t kPathCapacity = 1024;
constexpr DWORD kAccountNameCapacity = 256;

// The local name of the built-in Administrators group (S-1-5-32-544). The
// elevated process is a member, so the entries it opens up stay closed to
// other users if they cannot be deleted after all.
bool GetAdministratorsName(wchar_t (&name)[kAccountNameCapacity]) {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    ScopedSid administrators;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, administrators.put()))
        return false;
    wchar_t domain[kAccountNameCapacity];
    DWORD nameSize = kAccountNameCapacity;
    DWORD domainSize = kAccountNameCapacity;
    SID_NAME_USE use;
    return LookupAccountSidW(nullptr, administrators.get(), name, &nameSize, domain, &domainSize,
                             &use) != FALSE;
}

// Clears the read-only bit, takes ownership and grants the group (when its
// name is known) full access. A read-only entry whose access rules shut the
// process out keeps its bit on the first try; it is tried again once the
// rules let the process in.
void OpenUp(const wchar_t* path, DWORD attributes, const wchar_t* groupName) {
    const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    const bool cleared =
        !(attributes & FILE_ATTRIBUTE_READONLY) || SetFileAttributesW(path, writable);
    TakeOwnership(path);
    if (groupName)
        GrantAccess(path, groupName, GENERIC_ALL);
    if (!cleared)
        SetFileAttributesW(path, writable);
}

// Removes a junction or symbolic link itself, never what it points to.
void RemoveLink(const wchar_t* path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(path);
    else
        DeleteFileW(path);
}

bool IsDotEntry(const wchar_t* name) {
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// path is a buffer of kPathCapacity characters whose first `length` name
// the folder; each entry's name is appended in place and cut off again.
// groupName is null when the group's name could not be looked up.
void RemoveTree(wchar_t* path, size_t length, const wchar_t* groupName);

void RemoveEntry(wchar_t* path, size_t length, DWORD attributes, const wchar_t* groupName) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveLink(path, attributes);
        return;
    }
    OpenUp(path, attributes, groupName);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path, length, groupName);
    else
        DeleteFileW(path);
}

void RemoveTree(wchar_t* path, size_t length, const wchar_t* groupName) {
    const bool listable = FormatBounded(path + length, kPathCapacity - length, kListingPattern);
    WIN32_FIND_DATAW entry;
    ScopedFindHandle listing(listable ? FindFirstFileW(path, &entry) : INVALID_HANDLE_VALUE);
    path[length] = L'\0';
    if (!listing)
        return;

    do {
        if (IsDotEntry(entry.cFileName))
            continue;
        // A path cut to fit names another entry: an entry whose path does
        // not fit stays as it is.
        if (FormatBounded(path + length, kPathCapacity - length, kEntryName, entry.cFileName))
            RemoveEntry(path, length + 1 + wcslen(entry.cFileName), entry.dwFileAttributes,
                        groupName);
        path[length] = L'\0';
    } while (FindNextFileW(listing.get(), &entry));
    listing.reset();

    const DWORD attributes = GetFileAttributesW(path);
    OpenUp(path, attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes, groupName);
    RemoveDirectoryW(path);
}

} // namespace

void TraceRefusedFolder(const wchar_t* path) {
    OutputTrace(kTraceIgnored, path);
}

void RemoveFolder(const wchar_t* path) {
    if (!IsRemovableFolder(path)) {
        TraceRefusedFolder(path);
        return;
    }
    const size_t length = wcslen(path);
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveLink(path, attributes);
        return;
    }
    wchar_t folder[kPathCapacity];
    if (!FormatBounded(folder, kPathCapacity, kWholePath, path))
        return;
    // The group's name is looked up once for the whole tree: a look-up can
    // ask a domain controller, and the name does not change meanwhile.
    wchar_t group[kAccountNameCapacity];
    RemoveTree(folder, length, GetAdministratorsName(group) ? group : nullptr);
}
