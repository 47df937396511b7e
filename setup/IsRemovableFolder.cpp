#include "setup/IsRemovableFolder.h"

#include "common/BoundedFormat.h"
#include "common/Scoped.h"
#include "setup/FileIdentity.h"
#include "setup/PathForms.h"
#include "setup/ProtectedFolders.h"

#include <windows.h>

#include <cwchar>

namespace {

using Path = GuardPath;
constexpr DWORD kPathCapacity = kGuardPathCapacity;
// A path of kPathCapacity characters has at most this many folders.
constexpr size_t kMostFolders = kPathCapacity / 2;

const wchar_t kWholePath[] = L"%s";
const wchar_t kLongPath[] = L"\\\\?\\%s";
const wchar_t kAllBelow[] = L"\\*";
const wchar_t kBelow[] = L"\\%s";
constexpr DWORD kLink = FILE_ATTRIBUTE_REPARSE_POINT;
// Besides control characters and the separator: what no file name holds, and
// '%', which would stand for an environment variable.
const wchar_t kNotInNames[] = L"<>:\"/|?*%";
// What QueryDosDeviceW names as the target of a drive letter onto a folder
// (subst, a DOS Devices entry), unlike a volume's own letter.
const wchar_t kFolderTarget[] = L"\\??\\";

// "X:\name[\name...]", each name of characters a file name may hold and
// ending in neither a dot nor a blank, which the system would drop ("." and
// ".." included).
bool IsPlainLocalPath(const wchar_t* path, size_t length) {
    if (length < 4 || !IsDriveLetter(path[0]) || path[1] != L':' || path[2] != L'\\')
        return false;
    wchar_t previous = L'\\';
    for (size_t i = 3; i <= length; ++i) {
        const wchar_t c = path[i];
        if (c == L'\\' || c == L'\0') {
            if (previous == L'\\' || previous == L'.' || previous == L' ')
                return false;
        } else if (c < L' ' || wcschr(kNotInNames, c) != nullptr) {
            return false;
        }
        previous = c;
    }
    return true;
}

// Paths compare without regard to letter case, as the file system names them.
void ToUpper(Path& path) {
    CharUpperBuffW(path, static_cast<DWORD>(wcslen(path)));
}

// The path's long form (short 8.3 names spelled out), or the path itself where
// it does not exist, in capitals and without a trailing backslash unless it is
// a drive root. False when it does not fit.
bool Normalize(const wchar_t* path, Path& normal) {
    const DWORD length = GetLongPathNameW(path, normal, kPathCapacity);
    if (length >= kPathCapacity ||
        (length == 0 && !FormatBounded(normal, kPathCapacity, kWholePath, path)))
        return false;
    const size_t end = wcslen(normal);
    if (end > 3 && normal[end - 1] == L'\\')
        normal[end - 1] = L'\0';
    ToUpper(normal);
    return true;
}

// Whether inner is outer or lies inside it; both normalized.
bool IsWithin(const wchar_t* inner, const wchar_t* outer) {
    const size_t length = wcslen(outer);
    return wcsncmp(inner, outer, length) == 0 &&
           (inner[length] == L'\0' || inner[length] == L'\\' || outer[length - 1] == L'\\');
}

bool IsCanonicalLocalPath(const wchar_t* folder) {
    const size_t length = wcsnlen(folder, kPathCapacity);
    if (length >= kPathCapacity || !IsPlainLocalPath(folder, length))
        return false;
    // What the system makes of it must be the path as written: this also
    // turns away device names such as "CON", which it resolves elsewhere.
    Path written;
    Path full;
    const DWORD fullLength = GetFullPathNameW(folder, kPathCapacity, full, nullptr);
    if (fullLength == 0 || fullLength >= kPathCapacity ||
        !FormatBounded(written, kPathCapacity, kWholePath, folder))
        return false;
    ToUpper(written);
    ToUpper(full);
    const wchar_t root[] = {folder[0], L':', L'\\', L'\0'};
    return wcscmp(written, full) == 0 && GetDriveTypeW(root) == DRIVE_FIXED;
}

// How a folder is opened to read its identity: a protected folder where it
// really lies, links followed; the folders of the one to be removed as they
// are, as the removal holds them (a link among them refuses the removal).
constexpr DWORD kFollowed = FILE_FLAG_BACKUP_SEMANTICS;
constexpr DWORD kItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// No access is asked for but the attributes, which listing the folder above grants.
ScopedHandle OpenToCompare(const wchar_t* path, DWORD how) {
    return ScopedHandle(CreateFileW(path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, how, nullptr));
}

bool ReadIdentity(const wchar_t* path, DWORD how, FileIdentity& identity) {
    ScopedHandle object = OpenToCompare(path, how);
    return object && ReadFileIdentity(object.get(), identity);
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The folder to be removed as written and where it really lies: under Wine,
// which names every folder from the deepest drive letter above it, the real
// path of a folder written "C:\Users\alice\..." may be "U:\..." on a volume
// of its own, whose folders hide the profiles' root. Both are judged: their
// texts, and the identities of the folders of each path from its drive's
// root down to the folder itself, each opened as it is, the written path's
// first. The real path is left out where it is the written one, and on
// Windows XP, which tells none. `drives` holds the letters of their drives.
struct Candidate {
    Path texts[2];
    size_t count;
    FileIdentity folders[2 * kMostFolders];
    size_t depth;
    FileIdentity itself;
    wchar_t drives[3];
};

// Reads path's text and the identities of its folders, from its root down,
// after those read before.
bool ReadChain(const wchar_t* path, Candidate& candidate) {
    Path walked;
    if (!Normalize(path, candidate.texts[candidate.count]) ||
        !FormatBounded(walked, kPathCapacity, kWholePath, path))
        return false;
    candidate.drives[candidate.count++] = path[0];
    candidate.drives[candidate.count] = L'\0';
    // The root first, with its separator; then each folder below it.
    size_t end = 3;
    for (;;) {
        const wchar_t kept = walked[end];
        walked[end] = L'\0';
        if (candidate.depth == 2 * kMostFolders ||
            !ReadIdentity(walked, kItself, candidate.folders[candidate.depth++]))
            return false;
        walked[end] = kept;
        if (kept == L'\0')
            return IsSameFile(candidate.folders[candidate.depth - 1], candidate.itself);
        do
            ++end;
        while (walked[end] != L'\0' && walked[end] != L'\\');
    }
}

// Windows XP tells no real path: there a drive letter must be a volume's own.
bool IsVolumeLetter(wchar_t drive) {
    const wchar_t name[] = {drive, L':', L'\0'};
    Path target;
    return QueryDosDeviceW(name, target, kPathCapacity) != 0 &&
           wcsncmp(target, kFolderTarget, wcslen(kFolderTarget)) != 0;
}

// The folder as written must open as itself; it is then judged as written
// and where it really lies, whatever drive letter or link led there.
bool ReadCandidate(const wchar_t* folder, Candidate& candidate, bool& missing) {
    ScopedHandle held = OpenToCompare(folder, kItself);
    if (!held) {
        missing = IsMissing(GetLastError());
        return false;
    }
    candidate.count = candidate.depth = 0;
    Path real;
    if (!ReadFileIdentity(held.get(), candidate.itself) || !ReadChain(folder, candidate))
        return false;
    switch (ReadRealPath(held.get(), real)) {
    case RealPath::kNotTold:
        return IsVolumeLetter(folder[0]);
    case RealPath::kLocal: {
        RealSystemFolder realSystem;
        // A real path holds no link: opened as they are, its folders are
        // those the final path names, and one swapped for a link is not.
        return Normalize(real, candidate.texts[1]) &&
               (wcscmp(candidate.texts[0], candidate.texts[1]) == 0 || ReadChain(real, candidate));
    }
    case RealPath::kRemote:
    case RealPath::kUnknown:
        break;
    }
    return false;
}

constexpr size_t kNowhere = static_cast<size_t>(-1);

// Where among the candidate's folders the folder lies, or kNowhere.
size_t PlaceOf(const Candidate& candidate, const FileIdentity& folder) {
    for (size_t i = 0; i < candidate.depth; ++i)
        if (IsSameFile(candidate.folders[i], folder))
            return i;
    return kNowhere;
}

// Whether `itself` is the folder held or a folder above it where it really
// lies; false with `known` false when that cannot be told. A folder on
// another machine holds no local folder; on Windows XP, which gives no
// folder's real path, the text comparison decides alone.
bool HoldsByIdentity(const FileIdentity& itself, HANDLE folder, bool& known) {
    known = true;
    Path real;
    switch (ReadRealPath(folder, real)) {
    case RealPath::kLocal:
        break;
    case RealPath::kUnknown:
        known = false;
        return false;
    case RealPath::kRemote:
    case RealPath::kNotTold:
        return false;
    }
    RealSystemFolder realSystem;
    // From the folder itself up to the folder below its drive's root: the
    // root itself is never removed.
    const size_t length = wcslen(real);
    for (size_t end = length; end > 3; --end) {
        if (end != length && real[end] != L'\\')
            continue;
        const wchar_t kept = real[end];
        real[end] = L'\0';
        FileIdentity above;
        if (!ReadIdentity(real, kFollowed, above)) {
            known = false;
            return false;
        }
        if (IsSameFile(above, itself))
            return true;
        real[end] = kept;
    }
    return false;
}

// The judgement of one protected folder: whether it lets the candidate be
// removed. `placed` receives where among the candidate's folders it lies.
bool Allows(const Candidate& candidate, const wchar_t* folder, Reach reach, bool required,
            size_t& placed) {
    placed = kNowhere;
    Path text;
    if (!Normalize(folder, text))
        return false;
    const bool neverEntered = reach == Reach::kNeverEntered;
    for (size_t i = 0; i < candidate.count; ++i)
        if (IsWithin(text, candidate.texts[i]) ||
            (neverEntered && IsWithin(candidate.texts[i], text)))
            return false;
    ScopedHandle opened = OpenToCompare(folder, kFollowed);
    if (!opened)
        return !required && IsMissing(GetLastError());
    FileIdentity identity;
    if (!ReadFileIdentity(opened.get(), identity))
        return false;
    placed = PlaceOf(candidate, identity);
    if (IsSameFile(identity, candidate.itself) || (neverEntered && placed != kNowhere))
        return false;
    bool known = false;
    return !HoldsByIdentity(candidate.itself, opened.get(), known) && known;
}

bool AllowsFolder(const ProtectedFolder& folder, const void* context) {
    size_t placed;
    return Allows(*static_cast<const Candidate*>(context), folder.path, folder.reach,
                  folder.required, placed);
}

// The user's own profile may be cleaned up inside, the rest of the profiles'
// root is never entered: compared by identity alone, which tells where the
// folder lies below the root on every system.
bool AllowsProfiles(const Candidate& candidate) {
    Path profiles;
    Path own;
    size_t profilesAt;
    size_t ownAt;
    if (!ReadProfilesRoot(profiles) || !ReadOwnProfile(own) ||
        !Allows(candidate, own, Reach::kItselfAndAbove, false, ownAt) ||
        !Allows(candidate, profiles, Reach::kItselfAndAbove, true, profilesAt))
        return false;
    return profilesAt == kNowhere || (ownAt != kNowhere && ownAt > profilesAt);
}

// Whether the folder `sought` lies anywhere inside path (a buffer of
// kPathCapacity characters whose first `length` name a folder), links left
// out as the removal leaves them.
bool HoldsBelow(wchar_t* path, size_t length, const FileIdentity& sought) {
    WIN32_FIND_DATAW listed;
    ScopedFindHandle listing;
    if (FormatBounded(path + length, kPathCapacity - length, kAllBelow))
        listing.reset(FindFirstFileW(path, &listed));
    bool found = false;
    if (listing) {
        do {
            const wchar_t* name = listed.cFileName;
            FileIdentity inside;
            found = (listed.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | kLink)) ==
                        FILE_ATTRIBUTE_DIRECTORY &&
                    // Not "." or "..".
                    (name[0] != L'.' || (name[1] != L'\0' && (name[1] != L'.' || name[2]))) &&
                    FormatBounded(path + length, kPathCapacity - length, kBelow, name) &&
                    ReadIdentity(path, kItself, inside) &&
                    (IsSameFile(inside, sought) || HoldsBelow(path, wcslen(path), sought));
        } while (!found && FindNextFileW(listing.get(), &listed));
    }
    path[length] = L'\0';
    return found;
}

// Setup's own folder must not lie inside the candidate. Wine names a folder
// reached through a drive letter onto it from that letter's root, as a
// volume of its own, so from Setup's folder on such a letter no folder
// above it can be told: where it lies on another drive than the candidate
// (by their real paths' letters; Wine may know no serial number of a letter
// made after its start), it is looked for from the candidate down. A folder
// on another machine holds no local folder.
bool HoldsSetupFolder(const wchar_t* folder, const Candidate& candidate) {
    Path path;
    FileIdentity setup;
    ScopedHandle opened;
    if (ReadSetupFolderPath(path))
        opened = OpenToCompare(path, kFollowed);
    if (!opened || !ReadFileIdentity(opened.get(), setup))
        return true;
    switch (ReadRealPath(opened.get(), path)) {
    case RealPath::kRemote:
        return false;
    case RealPath::kUnknown:
        return true;
    case RealPath::kLocal:
    case RealPath::kNotTold:
        break;
    }
    // Drive letters in either case: 0x20 sets the lower one.
    return (path[0] | 0x20) != (candidate.drives[candidate.count - 1] | 0x20) &&
           (!FormatBounded(path, kPathCapacity, kLongPath, folder) ||
            HoldsBelow(path, wcslen(path), setup));
}

} // namespace

bool IsRemovableFolder(const wchar_t* folder, bool& missing) {
    missing = false;
    if (!IsCanonicalLocalPath(folder))
        return false;
    Candidate candidate;
    return ReadCandidate(folder, candidate, missing) &&
           JudgeProtectedFolders(candidate.drives, AllowsFolder, &candidate) &&
           AllowsProfiles(candidate) && !HoldsSetupFolder(folder, candidate);
}
