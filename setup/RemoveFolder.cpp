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
const wchar_t kEntryPath[] = L"%s\\%s";
const wchar_t kTakeOwnershipPrivilege[] = L"SeTakeOwnershipPrivilege";

// Characters of every path built here, terminator included, besides the
// long form's prefix.
constexpr size_t kPathCapacity = kLongPrefixLength + 1024;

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
// What opening an entry up takes. An entry opened with these rights is
// changed through that very handle, which cannot come to name another
// object, and a file is deleted through it as well; only where its access
// rules deny them (or another program holds it without sharing its deletion)
// is it opened again for each change, then only while its path still leads
// to it, and deleted by name. (A folder is removed by name: a handle of it
// open for deletion would keep its own listing from opening it.)
constexpr DWORD kChangeAccess = FILE_WRITE_ATTRIBUTES | WRITE_OWNER | WRITE_DAC;

// The full name of an object held, with room for the longest path handled
// here after its volume's name.
struct NameInformation {
    ULONG length; // in bytes
    WCHAR name[kPathCapacity + MAX_PATH];
};

// A file or folder opened by its path, and what its handle tells about it.
struct Entry {
    ScopedHandle handle;
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    bool changes = false; // opened with kChangeAccess
    bool deletes = false; // and with DELETE
    // Read only when the entry is opened again by its path (it costs Wine a
    // request to its mount manager).
    bool identified = false;
    FileIdentity identity;
};

bool Query(HANDLE object, void* data, ULONG size, FILE_INFORMATION_CLASS kind) {
    IO_STATUS_BLOCK status;
    return NtQueryInformationFile(object, &status, data, size, kind) >= 0;
}

// Attributes and link count, read through the handle.
bool Read(Entry& entry) {
    HANDLE object = entry.handle.get();
    return Query(object, &entry.basic, sizeof(entry.basic), FileBasicInformation) &&
           Query(object, &entry.standard, sizeof(entry.standard), FileStandardInformation);
}

// The name of the object held: its volume's device, then its path from the
// volume's root ("\\Device\\HarddiskVolume2\\Old\\sub"; Wine, which makes
// every drive letter a volume, gives "\\??\\C:\\Old\\sub"). The same path
// below the root of another volume is another place. (The volume's serial
// number would cost Wine a request to its mount manager for every entry.)
bool ReadName(HANDLE object, NameInformation& name) {
    struct {
        UNICODE_STRING name;
        WCHAR text[kPathCapacity + MAX_PATH];
    } told;
    ULONG size;
    if (NtQueryObject(object, ObjectNameInformation, &told, sizeof(told), &size) < 0 ||
        told.name.Buffer == nullptr || told.name.Length >= sizeof(name.name))
        return false;
    name.length = told.name.Length;
    wmemcpy(name.name, told.name.Buffer, name.length / sizeof(WCHAR));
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
    entry.changes = (access & kChangeAccess) == kChangeAccess;
    entry.deletes = entry.changes && (access & DELETE);
    entry.identified = false;
    return entry.handle && Read(entry);
}

// Opens path with the rights to change it as well, where its access rules
// allow them.
bool OpenToChange(const wchar_t* path, DWORD access, DWORD share, Entry& entry,
                  DWORD deletion = 0) {
    if (Open(path, access | kChangeAccess | deletion, share, entry))
        return true;
    const DWORD error = GetLastError();
    return (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
           Open(path, access, share, entry);
}

// Marks the file held for deletion through its handle where it was opened
// for that, else deletes it by its name; whether that was done. The file
// goes once its last handle is closed.
bool MarkHeldFile(const wchar_t* path, const Entry& entry) {
    if (!entry.deletes)
        return DeleteFileW(path);
    FILE_DISPOSITION_INFO disposition = {TRUE};
    IO_STATUS_BLOCK status;
    return NtSetInformationFile(entry.handle.get(), &status, &disposition, sizeof(disposition),
                                FileDispositionInformation) >= 0;
}

// Opens path again for access alone, only while it still leads to the
// object held: an entry swapped meanwhile is left alone.
[[gnu::noinline]] ScopedHandle Reopen(const wchar_t* path, DWORD access, DWORD share, Entry& held) {
    if (!held.identified && !ReadFileIdentity(held.handle.get(), held.identity))
        return ScopedHandle();
    held.identified = true;
    ScopedHandle again(CreateFileW(path, access, share, nullptr, OPEN_EXISTING, kItself, nullptr));
    FileIdentity identity;
    if (!again || !ReadFileIdentity(again.get(), identity) || !IsSameFile(identity, held.identity))
        return ScopedHandle();
    return again;
}

ScopedHandle Reopen(const wchar_t* path, DWORD access, Entry& held) {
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

// FILE_DISPOSITION_INFORMATION_EX and the flags of its deletion that leaves a
// read-only file's attributes alone (Windows 10 1809 and later).
struct DispositionEx {
    ULONG flags;
};
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;
constexpr auto kFileDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);

// A read-only file with other names, maybe outside the folder: they share
// its attributes, owner and access rules, so only this name goes, and the
// bit that read-only stands for is back before the last handle of it here
// is closed. Where Windows offers it, the deletion takes no notice of the
// bit; elsewhere the bit is cleared for the deletion and set again.
bool MarkReadOnlyLink(const wchar_t* path, Entry& entry) {
    if (entry.deletes) {
        DispositionEx disposition = {kDispositionDelete | kDispositionIgnoreReadOnly};
        IO_STATUS_BLOCK status;
        if (NtSetInformationFile(entry.handle.get(), &status, &disposition, sizeof(disposition),
                                 kFileDispositionInformationEx) >= 0)
            return true;
    }
    ScopedHandle reopened;
    HANDLE attributes = entry.handle.get();
    if (!entry.changes) {
        reopened = Reopen(path, FILE_WRITE_ATTRIBUTES, entry);
        attributes = reopened.get();
    }
    const DWORD listed = entry.basic.FileAttributes;
    if (!SetAttributes(attributes, listed & ~FILE_ATTRIBUTE_READONLY))
        return false;
    const bool marked = MarkHeldFile(path, entry);
    SetAttributes(attributes, listed);
    return marked;
}

// Whom an entry is given to: the process's user becomes its owner, and the
// built-in Administrators group (S-1-5-32-544) alone gets access. The
// elevated process is a member, so the entries it opens up stay closed to
// other users if they cannot be deleted after all. Both are read once for
// the whole removal; either is null where it could not be read, and its
// step is then left out.
struct Takeover {
    PSID owner;
    PSID group;
};

PSID MakeAdministrators(ScopedSid& administrators) {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    return AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                    DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, administrators.put())
               ? administrators.get()
               : nullptr;
}

void GiveTo(HANDLE object, const Takeover& takeover) {
    if (takeover.owner)
        TakeOwnership(object, takeover.owner);
    if (takeover.group)
        GrantAccess(object, takeover.group, GENERIC_ALL);
}

// Clears the read-only bit, takes ownership and grants the group full
// access, through the handle held where it has the
// rights, else each through a handle of the object held opened for it. A
// read-only entry whose access rules shut the process out keeps its bit on
// the first try; it is tried again once the rules let the process in.
void OpenUp(const wchar_t* path, Entry& held, const Takeover& takeover) {
    const DWORD attributes = held.basic.FileAttributes;
    const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (held.changes) {
        HANDLE object = held.handle.get();
        if (attributes & FILE_ATTRIBUTE_READONLY)
            SetAttributes(object, writable);
        GiveTo(object, takeover);
        return;
    }
    const bool cleared = !(attributes & FILE_ATTRIBUTE_READONLY) ||
                         SetAttributes(Reopen(path, FILE_WRITE_ATTRIBUTES, held).get(), writable);
    if (takeover.owner) {
        if (ScopedHandle owner = Reopen(path, WRITE_OWNER, held))
            TakeOwnership(owner.get(), takeover.owner);
    }
    if (takeover.group) {
        if (ScopedHandle access = Reopen(path, WRITE_DAC, held))
            GrantAccess(access.get(), takeover.group, GENERIC_ALL);
    }
    if (!cleared)
        SetAttributes(Reopen(path, FILE_WRITE_ATTRIBUTES, held).get(), writable);
}

// Removes a junction or symbolic link itself, never what it points to: a
// deletion by name does not follow the last link of its path.
bool RemoveLink(const wchar_t* path, DWORD attributes) {
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? RemoveDirectoryW(path) : DeleteFileW(path);
}

bool IsDotEntry(const wchar_t* name) {
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// What an entry that could not be opened leaves: nothing where it is gone
// already.
unsigned LeftUnopened() {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : 1;
}

// Each of the walk's steps below returns how many entries it left: an entry
// that stays counts once, a folder that stays once besides what it holds.

// path is a buffer of kPathCapacity characters whose first `length` name the
// folder, held as folder; each entry's name is appended in place and cut off
// again. The top folder's tray program is its last entry to go.
unsigned RemoveTree(wchar_t* path, size_t length, Entry& folder, const Takeover& takeover,
                    bool top);

// `parent` names the folder held that lists the entry.
unsigned RemoveEntry(wchar_t* path, size_t length, const WIN32_FIND_DATAW& listed,
                     const NameInformation& parent, const Takeover& takeover) {
    Entry entry;
    const DWORD deletion = listed.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? 0 : DELETE;
    if (!OpenToChange(path, FILE_READ_ATTRIBUTES, kShareAll, entry, deletion))
        return LeftUnopened();
    // What lies elsewhere is not the installation's to lose; its name here
    // stays.
    if (!LiesIn(entry, parent, nullptr))
        return 1;
    const DWORD attributes = entry.basic.FileAttributes;
    if (IsLink(entry, listed.dwFileAttributes, listed.dwReserved0)) {
        entry.handle.reset();
        return RemoveLink(path, attributes) ? 0 : 1;
    }
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (!folder) {
        // The other names of a hard-linked file, maybe outside the folder,
        // share its attributes, owner and access rules: only this name goes.
        if (entry.standard.NumberOfLinks > 1)
            return (attributes & FILE_ATTRIBUTE_READONLY ? MarkReadOnlyLink(path, entry)
                                                         : MarkHeldFile(path, entry))
                       ? 0
                       : 1;
        OpenUp(path, entry, takeover);
        return MarkHeldFile(path, entry) ? 0 : 1;
    }
    OpenUp(path, entry, takeover);
    entry.handle.reset();
    Entry held;
    if (!OpenToChange(path, kHoldAccess, kHoldShare, held))
        return LeftUnopened();
    if (!LiesIn(held, parent, nullptr))
        return 1;
    if (IsHeldLink(path, held)) {
        held.handle.reset();
        return RemoveLink(path, held.basic.FileAttributes) ? 0 : 1;
    }
    return RemoveTree(path, length, held, takeover, false);
}

unsigned RemoveListed(wchar_t* path, size_t length, const WIN32_FIND_DATAW& listed,
                      const NameInformation& folder, const Takeover& takeover) {
    // A path cut to fit names another entry: an entry whose path does not
    // fit stays as it is.
    unsigned left = 1;
    if (FormatBounded(path + length, kPathCapacity - length, kEntryName, listed.cFileName))
        left = RemoveEntry(path, length + 1 + wcslen(listed.cFileName), listed, folder, takeover);
    path[length] = L'\0';
    return left;
}

// Starts the listing of the folder held; a listing its access rules deny is
// tried once more after the folder is opened up.
ScopedFindHandle StartListing(wchar_t* path, size_t length, Entry& folder, const Takeover& takeover,
                              WIN32_FIND_DATAW& listed) {
    if (!FormatBounded(path + length, kPathCapacity - length, kListingPattern)) {
        path[length] = L'\0';
        return ScopedFindHandle();
    }
    ScopedFindHandle listing(FindFirstFileW(path, &listed));
    if (!listing && GetLastError() == ERROR_ACCESS_DENIED) {
        path[length] = L'\0';
        OpenUp(path, folder, takeover);
        FormatBounded(path + length, kPathCapacity - length, kListingPattern);
        listing.reset(FindFirstFileW(path, &listed));
    }
    path[length] = L'\0';
    return listing;
}

// How many entries besides itself, its parent and `kept` the folder lists;
// one where it cannot be listed. An entry marked for deletion that another
// program still holds is listed until it goes.
unsigned CountListed(wchar_t* path, size_t length, const wchar_t* kept) {
    WIN32_FIND_DATAW listed;
    ScopedFindHandle listing;
    if (FormatBounded(path + length, kPathCapacity - length, kListingPattern))
        listing.reset(FindFirstFileW(path, &listed));
    path[length] = L'\0';
    if (!listing)
        return 1;
    unsigned count = 0;
    do {
        if (!IsDotEntry(listed.cFileName) && (!kept || _wcsicmp(listed.cFileName, kept) != 0))
            ++count;
    } while (FindNextFileW(listing.get(), &listed));
    return count;
}

unsigned RemoveTree(wchar_t* path, size_t length, Entry& folder, const Takeover& takeover,
                    bool top) {
    NameInformation name;
    WIN32_FIND_DATAW listed;
    if (!ReadName(folder.handle.get(), name))
        return 1;
    ScopedFindHandle listing = StartListing(path, length, folder, takeover, listed);
    if (!listing)
        return 1;

    // The tray program stays as long as anything else is left, also when the
    // removal is cut short (a power loss, a deployment's time limit): the
    // next run then knows the folder for the old installation and finishes
    // it.
    WIN32_FIND_DATAW tray;
    bool trayListed = false;
    unsigned left = 0;
    do {
        if (IsDotEntry(listed.cFileName))
            continue;
        if (top && _wcsicmp(listed.cFileName, kTrayProgramName) == 0) {
            tray = listed;
            trayListed = true;
            continue;
        }
        left += RemoveListed(path, length, listed, name, takeover);
    } while (FindNextFileW(listing.get(), &listed));
    listing.reset();
    if (trayListed) {
        if (left == 0)
            left = CountListed(path, length, kTrayProgramName);
        if (left > 0)
            return left + 1;
        left = RemoveListed(path, length, tray, name, takeover);
    }

    // The folder's own last step acts on the folder held all along.
    Read(folder);
    OpenUp(path, folder, takeover);
    folder.handle.reset();
    if (RemoveDirectoryW(path))
        return 0;
    // A folder that stays with nothing counted in it holds what is still
    // going: a file another program holds open for deletion, say.
    return top ? (left > 0 ? left : 1) : left + 1;
}

// The attributes of the tray program in the folder named by path.
DWORD TrayProgramAttributes(const wchar_t* path) {
    wchar_t program[kPathCapacity];
    return FormatBounded(program, kPathCapacity, kEntryPath, path, kTrayProgramName)
               ? GetFileAttributesW(program)
               : INVALID_FILE_ATTRIBUTES;
}

// A refused folder that holds the tray program may be the installation all
// the same (a refusal may come of a check that could not be made): it counts
// as one entry left, so that it stays findable for a run that can tell.
unsigned LeftByRefusal(const wchar_t* path) {
    const DWORD tray = TrayProgramAttributes(path);
    return tray != INVALID_FILE_ATTRIBUTES && !(tray & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

// The trace line of a refused folder, named as it was given; what it leaves.
unsigned TraceRefused(const wchar_t* longPath) {
    OutputTrace(kTraceIgnored, longPath + kLongPrefixLength);
    return LeftByRefusal(longPath);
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
unsigned RemoveHeldTop(wchar_t* path, size_t length) {
    Entry top;
    if (!Open(path, FILE_READ_ATTRIBUTES, kShareAll, top))
        return LeftUnopened();
    if (IsHeldLink(path, top))
        return TraceRefused(path);
    // A folder without the tray program is refused unless it is empty, as a
    // removal cut short after the tray program went leaves it: removing an
    // empty folder (never a full one) finishes that removal.
    if (!HoldsTrayProgram(path, length, top)) {
        top.handle.reset();
        if (CountListed(path, length, nullptr) != 0 || !RemoveDirectoryW(path))
            return TraceRefused(path);
        return 0;
    }
    // Enabled once for the whole tree and put back as it was found.
    ScopedPrivilege takeOwnership(kTakeOwnershipPrivilege);
    alignas(TOKEN_USER) BYTE user[kTokenUserCapacity];
    ScopedSid administrators;
    const Takeover takeover = {ReadTokenUser(user), MakeAdministrators(administrators)};
    OpenUp(path, top, takeover);
    Entry held;
    held.handle = Reopen(path, kHoldAccess, kHoldShare, top);
    top.handle.reset();
    if (!held.handle || !Read(held))
        return 1;
    return RemoveTree(path, length, held, takeover, true);
}

// Holds the folders of path from its root down, `from` being where the next
// one's name begins, and removes the last one once all above it are held.
// A link among them refuses the removal.
unsigned RemoveBelowHeldFolders(wchar_t* path, size_t length, size_t from) {
    size_t end = from;
    while (end < length && path[end] != L'\\')
        ++end;
    if (end == length)
        return RemoveHeldTop(path, length);
    // A drive's root is named with its separator.
    const size_t cut = end > 0 && path[end - 1] == L':' ? end + 1 : end;
    const wchar_t kept = path[cut];
    path[cut] = L'\0';
    Entry folder;
    const bool held = Open(path, kHoldAccess, kHoldShare, folder);
    const unsigned unopened = held ? 0 : LeftUnopened();
    const bool link = held && IsHeldLink(path, folder);
    path[cut] = kept;
    if (link)
        return TraceRefused(path);
    return held ? RemoveBelowHeldFolders(path, length, end + 1) : unopened;
}

} // namespace

void TraceRefusedFolder(const wchar_t* path) {
    OutputTrace(kTraceIgnored, path);
}

unsigned RemoveFolder(const wchar_t* path) {
    // A folder that is not there is left alone without a word, as one that
    // cannot be listed.
    bool missing = false;
    if (!IsRemovableFolder(path, missing)) {
        if (missing)
            return 0;
        TraceRefusedFolder(path);
        return LeftByRefusal(path);
    }
    wchar_t folder[kPathCapacity];
    if (!FormatBounded(folder, kPathCapacity, kLongPath, path))
        return 0;
    return RemoveBelowHeldFolders(folder, wcslen(folder), kLongPrefixLength);
}
