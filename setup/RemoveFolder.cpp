#include "setup/RemoveFolder.h"

#include "common/BoundedFormat.h"
#include "common/Scoped.h"
#include "setup/FileIdentity.h"
#include "setup/GrantAccess.h"
#include "setup/IsRemovableFolder.h"
#include "setup/NewerFunction.h"
#include "setup/OutputTrace.h"
#include "setup/TakeOwnership.h"
#include "setup/TrayProgram.h"

#include <windows.h>
#include <winternl.h>

#include <cwchar>

namespace {

const wchar_t kTraceIgnored[] = L"RemoveFolder, ignore \"%s\" folder\n";
// Every path of the walk is given in its long form, which the system takes
// as it stands: no limit of 260 characters, no trailing dots or blanks
// dropped, no device names.
const wchar_t kLongPath[] = L"\\\\?\\%s";
constexpr size_t kLongPrefixLength = 4;
const wchar_t kListingPattern[] = L"\\*.*";
const wchar_t kEntryName[] = L"\\%s";
const wchar_t kTakeOwnershipPrivilege[] = L"SeTakeOwnershipPrivilege";

// Characters of every path built here, terminator included, besides the
// long form's prefix.
constexpr size_t kPathCapacity = kLongPrefixLength + 1024;
constexpr DWORD kAccountNameCapacity = 256;

// Every open names the entry itself: a link is opened as the link, never
// followed to what it points to.
constexpr DWORD kItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A folder held open for traversal without delete sharing cannot be renamed,
// removed or replaced until it is closed, so every path through it leads
// where it led when the folder was checked. (A handle for its attributes
// alone would not do: the system checks sharing only against handles that
// were opened for more.)
constexpr DWORD kHoldAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// FILE_NAME_INFORMATION with room for the longest path handled here.
struct NameInformation {
    ULONG length; // in bytes
    WCHAR name[kPathCapacity];
};

// A file or folder opened by its path, and what its handle tells about it.
struct Entry {
    ScopedHandle handle;
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    FileIdentity identity;
};

bool Query(HANDLE object, void* data, ULONG size, FILE_INFORMATION_CLASS kind) {
    IO_STATUS_BLOCK status;
    return NtQueryInformationFile(object, &status, data, size, kind) >= 0;
}

// Attributes, link count and identity, read through the handle.
bool Read(Entry& entry) {
    HANDLE object = entry.handle.get();
    return Query(object, &entry.basic, sizeof(entry.basic), FileBasicInformation) &&
           Query(object, &entry.standard, sizeof(entry.standard), FileStandardInformation) &&
           ReadFileIdentity(object, entry.identity);
}

// The path of the object held, from its volume's root ("\\Old\\sub"), as
// the file system names it.
bool ReadName(HANDLE object, NameInformation& name) {
    if (!Query(object, &name, sizeof(name) - sizeof(WCHAR), FileNameInformation))
        return false;
    name.name[name.length / sizeof(WCHAR)] = L'\0';
    return true;
}

// Whether the entry held lies inside the folder named `folder`, and where
// `listed` is given, directly inside it under that name. Wine opens what a
// Linux link points to, whatever is asked, and shows a link to a file as an
// ordinary file in the listing: its handle then names the place outside,
// which is never entered, changed or deleted. (Wine names what it cannot
// show as it is, such as "foo." or "...", without the trailing dots.)
bool LiesIn(const Entry& entry, const NameInformation& folder, const wchar_t* listed) {
    NameInformation name;
    if (!ReadName(entry.handle.get(), name))
        return false;
    const size_t length = folder.length / sizeof(WCHAR);
    if (length == 0 || _wcsnicmp(name.name, folder.name, length) != 0)
        return false;
    const wchar_t* rest = name.name + length;
    if (folder.name[length - 1] != L'\\' && *rest++ != L'\\')
        return false;
    return listed == nullptr || _wcsicmp(rest, listed) == 0;
}

[[gnu::noinline]] bool Open(const wchar_t* path, DWORD access, DWORD share, Entry& entry) {
    entry.handle.reset(CreateFileW(path, access, share, nullptr, OPEN_EXISTING, kItself, nullptr));
    return entry.handle && Read(entry);
}

// Opens path again for access alone, only while it still leads to the
// object held: an entry swapped meanwhile is left alone.
[[gnu::noinline]] ScopedHandle Reopen(const wchar_t* path, DWORD access, DWORD share,
                                      const Entry& held) {
    ScopedHandle again(CreateFileW(path, access, share, nullptr, OPEN_EXISTING, kItself, nullptr));
    FileIdentity identity;
    if (!again || !ReadFileIdentity(again.get(), identity) || !IsSameFile(identity, held.identity))
        return ScopedHandle();
    return again;
}

ScopedHandle Reopen(const wchar_t* path, DWORD access, const Entry& held) {
    return Reopen(path, access, kShareAll, held);
}

// Only name surrogates (junctions, symbolic links, mount points) lead
// elsewhere; deduplicated, cloud or compressed files are ordinary entries. A
// reparse point whose tag is unknown counts as a link.
bool IsLinkTag(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (tag == 0 || IsReparseTagNameSurrogate(tag));
}

using QueryByHandle = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

// The handle decides. The listing is asked as well, because Wine opens a
// Linux link's target even when asked for the link and shows the link only
// in listings. Windows XP reads no tag through a handle: there every reparse
// point counts as a link.
bool IsLink(const Entry& entry, DWORD listedAttributes, DWORD listedTag) {
    if (IsLinkTag(listedAttributes, listedTag))
        return true;
    if (!(entry.basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    const auto query =
        NewerFunction<QueryByHandle>(L"kernel32.dll", "GetFileInformationByHandleEx");
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    return !query || !query(entry.handle.get(), FileAttributeTagInfo, &tag, sizeof(tag)) ||
           IsLinkTag(FILE_ATTRIBUTE_REPARSE_POINT, tag.ReparseTag);
}

// A folder that is held: whether it is a link, by its handle or as its
// parent lists it (a drive's root is listed nowhere).
bool IsHeldLink(const wchar_t* path, const Entry& folder) {
    WIN32_FIND_DATAW listed = {};
    ScopedFindHandle found(FindFirstFileW(path, &listed));
    return IsLink(folder, found ? listed.dwFileAttributes : 0, listed.dwReserved0);
}

bool SetAttributes(HANDLE object, DWORD attributes) {
    // Times of 0 stay as they are; so would attributes of 0.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    IO_STATUS_BLOCK status;
    return object &&
           NtSetInformationFile(object, &status, &basic, sizeof(basic), FileBasicInformation) >= 0;
}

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
// name is known) full access, each through a handle of the object held. A
// read-only entry whose access rules shut the process out keeps its bit on
// the first try; it is tried again once the rules let the process in.
void OpenUp(const wchar_t* path, const Entry& held, const wchar_t* groupName) {
    const DWORD attributes = held.basic.FileAttributes;
    const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    const bool cleared = !(attributes & FILE_ATTRIBUTE_READONLY) ||
                         SetAttributes(Reopen(path, FILE_WRITE_ATTRIBUTES, held).get(), writable);
    if (ScopedHandle owner = Reopen(path, WRITE_OWNER, held))
        TakeOwnership(owner.get());
    if (groupName) {
        if (ScopedHandle access = Reopen(path, WRITE_DAC, held))
            GrantAccess(access.get(), groupName, GENERIC_ALL);
    }
    if (!cleared)
        SetAttributes(Reopen(path, FILE_WRITE_ATTRIBUTES, held).get(), writable);
}

// Removes a junction or symbolic link itself, never what it points to: a
// deletion by name does not follow the last link of its path.
void RemoveLink(const wchar_t* path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(path);
    else
        DeleteFileW(path);
}

bool IsDotEntry(const wchar_t* name) {
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// path is a buffer of kPathCapacity characters whose first `length` name the
// folder, held as folder; each entry's name is appended in place and cut off
// again. groupName is null when the group's name could not be looked up. The
// top folder's tray program is its last entry to go.
void RemoveTree(wchar_t* path, size_t length, Entry& folder, const wchar_t* groupName, bool top);

// `parent` names the folder held that lists the entry.
void RemoveEntry(wchar_t* path, size_t length, const WIN32_FIND_DATAW& listed,
                 const NameInformation& parent, const wchar_t* groupName) {
    Entry entry;
    if (!Open(path, FILE_READ_ATTRIBUTES, kShareAll, entry) || !LiesIn(entry, parent, nullptr))
        return;
    const DWORD attributes = entry.basic.FileAttributes;
    if (IsLink(entry, listed.dwFileAttributes, listed.dwReserved0)) {
        entry.handle.reset();
        RemoveLink(path, attributes);
        return;
    }
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // The other names of a hard-linked file, maybe outside the folder, share
    // its attributes, owner and access rules: only this name goes.
    if (folder || entry.standard.NumberOfLinks <= 1)
        OpenUp(path, entry, groupName);
    entry.handle.reset();
    if (!folder) {
        DeleteFileW(path);
        return;
    }
    Entry held;
    if (!Open(path, kHoldAccess, kHoldShare, held) || !LiesIn(held, parent, nullptr))
        return;
    if (IsHeldLink(path, held)) {
        held.handle.reset();
        RemoveLink(path, held.basic.FileAttributes);
        return;
    }
    RemoveTree(path, length, held, groupName, false);
}

void RemoveListed(wchar_t* path, size_t length, const WIN32_FIND_DATAW& listed,
                  const NameInformation& folder, const wchar_t* groupName) {
    // A path cut to fit names another entry: an entry whose path does not
    // fit stays as it is.
    if (FormatBounded(path + length, kPathCapacity - length, kEntryName, listed.cFileName))
        RemoveEntry(path, length + 1 + wcslen(listed.cFileName), listed, folder, groupName);
    path[length] = L'\0';
}

// Starts the listing of the folder held; a listing its access rules deny is
// tried once more after the folder is opened up.
ScopedFindHandle StartListing(wchar_t* path, size_t length, const Entry& folder,
                              const wchar_t* groupName, WIN32_FIND_DATAW& listed) {
    if (!FormatBounded(path + length, kPathCapacity - length, kListingPattern)) {
        path[length] = L'\0';
        return ScopedFindHandle();
    }
    ScopedFindHandle listing(FindFirstFileW(path, &listed));
    if (!listing && GetLastError() == ERROR_ACCESS_DENIED) {
        path[length] = L'\0';
        OpenUp(path, folder, groupName);
        FormatBounded(path + length, kPathCapacity - length, kListingPattern);
        listing.reset(FindFirstFileW(path, &listed));
    }
    path[length] = L'\0';
    return listing;
}

void RemoveTree(wchar_t* path, size_t length, Entry& folder, const wchar_t* groupName, bool top) {
    NameInformation name;
    WIN32_FIND_DATAW listed;
    if (!ReadName(folder.handle.get(), name))
        return;
    ScopedFindHandle listing = StartListing(path, length, folder, groupName, listed);
    if (!listing)
        return;

    // A removal cut short (a power loss, a deployment's time limit) leaves
    // the tray program as long as anything else is left: the next run then
    // knows the folder for the old installation and finishes it.
    WIN32_FIND_DATAW tray;
    bool trayListed = false;
    do {
        if (IsDotEntry(listed.cFileName))
            continue;
        if (top && _wcsicmp(listed.cFileName, kTrayProgramName) == 0) {
            tray = listed;
            trayListed = true;
            continue;
        }
        RemoveListed(path, length, listed, name, groupName);
    } while (FindNextFileW(listing.get(), &listed));
    listing.reset();
    if (trayListed)
        RemoveListed(path, length, tray, name, groupName);

    // The folder's own last step acts on the folder held all along.
    Read(folder);
    OpenUp(path, folder, groupName);
    folder.handle.reset();
    RemoveDirectoryW(path);
}

// The trace line of a refused folder, named as it was given.
void TraceRefused(const wchar_t* longPath) {
    OutputTrace(kTraceIgnored, longPath + kLongPrefixLength);
}

// Whether the folder held as top holds the tray program as an ordinary file,
// not a folder or a link: a folder without it is not the old installation.
bool HoldsTrayProgram(wchar_t* path, size_t length, const Entry& top) {
    NameInformation name;
    Entry program;
    const bool ordinary =
        ReadName(top.handle.get(), name) &&
        FormatBounded(path + length, kPathCapacity - length, kEntryName, kTrayProgramName) &&
        Open(path, FILE_READ_ATTRIBUTES, kShareAll, program) &&
        !(program.basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsHeldLink(path, program) &&
        LiesIn(program, name, kTrayProgramName);
    path[length] = L'\0';
    return ordinary;
}

// The folder to be removed, once the folders above it are held: it must not
// be a link and must hold the tray program. It is then taken over and opened
// up to the group through handles for just that, so that a folder that shuts
// the Administrators out can be held and listed after all, and removed; it
// is held only while it is still the folder that was checked.
void RemoveHeldTop(wchar_t* path, size_t length) {
    Entry top;
    if (!Open(path, FILE_READ_ATTRIBUTES, kShareAll, top))
        return;
    if (IsHeldLink(path, top) || !HoldsTrayProgram(path, length, top)) {
        TraceRefused(path);
        return;
    }
    // Enabled once for the whole tree and put back as it was found.
    ScopedPrivilege takeOwnership(kTakeOwnershipPrivilege);
    // The group's name is looked up once for the whole tree: a look-up can
    // ask a domain controller, and the name does not change meanwhile.
    wchar_t group[kAccountNameCapacity];
    const wchar_t* groupName = GetAdministratorsName(group) ? group : nullptr;
    OpenUp(path, top, groupName);
    Entry held;
    held.handle = Reopen(path, kHoldAccess, kHoldShare, top);
    top.handle.reset();
    if (held.handle && Read(held))
        RemoveTree(path, length, held, groupName, true);
}

// Holds the folders of path from its root down, `from` being where the next
// one's name begins, and removes the last one once all above it are held.
// A link among them refuses the removal.
void RemoveBelowHeldFolders(wchar_t* path, size_t length, size_t from) {
    size_t end = from;
    while (end < length && path[end] != L'\\')
        ++end;
    if (end == length) {
        RemoveHeldTop(path, length);
        return;
    }
    // A drive's root is named with its separator.
    const size_t cut = end > 0 && path[end - 1] == L':' ? end + 1 : end;
    const wchar_t kept = path[cut];
    path[cut] = L'\0';
    Entry folder;
    const bool held = Open(path, kHoldAccess, kHoldShare, folder);
    const bool link = held && IsHeldLink(path, folder);
    path[cut] = kept;
    if (link) {
        TraceRefused(path);
        return;
    }
    if (held)
        RemoveBelowHeldFolders(path, length, end + 1);
}

} // namespace

void TraceRefusedFolder(const wchar_t* path) {
    OutputTrace(kTraceIgnored, path);
}

void RemoveFolder(const wchar_t* path) {
    // A folder that is not there is left alone without a word, as one that
    // cannot be listed.
    bool missing = false;
    if (!IsRemovableFolder(path, missing)) {
        if (!missing)
            TraceRefusedFolder(path);
        return;
    }
    wchar_t folder[kPathCapacity];
    if (!FormatBounded(folder, kPathCapacity, kLongPath, path))
        return;
    RemoveBelowHeldFolders(folder, wcslen(folder), kLongPrefixLength);
}
