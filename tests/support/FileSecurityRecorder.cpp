#include "tests/support/FileSecurityRecorder.h"

#include "common/Scoped.h"
#include "tests/support/ImportSlot.h"

#include <sddl.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

KIT_IMPORT_SLOT(SetFileAttributesW);
KIT_IMPORT_SLOT(SetFileSecurityW);
KIT_IMPORT_SLOT(CreateFileW);
KIT_IMPORT_SLOT(FindFirstFileW);
KIT_IMPORT_SLOT(SetKernelObjectSecurity);
KIT_IMPORT_SLOT(NtSetInformationFile);
KIT_IMPORT_SLOT(DeleteFileW);
KIT_IMPORT_SLOT(RemoveDirectoryW);
KIT_IMPORT_SLOT(AdjustTokenPrivileges);
KIT_IMPORT_SLOT(OpenProcessToken);
KIT_IMPORT_SLOT(LookupPrivilegeValueW);
KIT_IMPORT_SLOT(GetTokenInformation);
KIT_IMPORT_SLOT(AllocateAndInitializeSid);

namespace {

BOOL WINAPI RecordAttributes(LPCWSTR, DWORD);
BOOL WINAPI RecordSecurity(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
HANDLE WINAPI RecordOpen(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
HANDLE WINAPI MaybeList(LPCWSTR, LPWIN32_FIND_DATAW);
BOOL WINAPI RecordHandleSecurity(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
NTSTATUS NTAPI RecordInformation(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
BOOL WINAPI RecordDelete(LPCWSTR);
BOOL WINAPI RecordRemoveDirectory(LPCWSTR);
BOOL WINAPI RecordAdjust(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES, PDWORD);
BOOL WINAPI MaybeOpenToken(HANDLE, DWORD, PHANDLE);
BOOL WINAPI MaybeLookupPrivilege(LPCWSTR, LPCWSTR, PLUID);
BOOL WINAPI MaybeTokenInformation(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
BOOL WINAPI MaybeAllocateSid(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD, DWORD,
                             DWORD, DWORD, DWORD, PSID*);

using State = FileSecurityRecorder::State;
// The replacements have the plain signatures of the API and no room for a context argument, so
// they find their recorder here. They use it without a null check.
State* g_state = nullptr;

} // namespace

struct FileSecurityRecorder::State {
    std::wstring root;
    std::vector<std::wstring> events;
    // Kept apart from events, so that a test comparing events in full need not list each open. A
    // refused open appears in both.
    std::vector<std::wstring> opens;
    // The path each handle the recorder saw opened was opened under.
    std::map<HANDLE, std::wstring> opened;
    // The error and how many calls are left to fail (-1: all).
    std::map<std::wstring, std::pair<DWORD, int>> failing;
    std::map<std::wstring, std::function<void()>> after;
    // Holds paths as Shown gives them, such as ~\sub, because the lookups use that text.
    std::set<std::wstring> shutOut;
    std::set<std::wstring> unlisted; // shut out, or only their listing denied
    bool withoutPrivileges = false;
    // Read before the token functions are swapped.
    std::wstring tokenUser = TokenUserSid();

    ImportSwap<decltype(&::SetFileAttributesW)> attributes{KIT_SLOT(SetFileAttributesW),
                                                           RecordAttributes};
    ImportSwap<decltype(&::SetFileSecurityW)> security{KIT_SLOT(SetFileSecurityW), RecordSecurity};
    ImportSwap<decltype(&::CreateFileW)> open{KIT_SLOT(CreateFileW), RecordOpen};
    ImportSwap<decltype(&::FindFirstFileW)> list{KIT_SLOT(FindFirstFileW), MaybeList};
    ImportSwap<decltype(&::SetKernelObjectSecurity)> handleSecurity{
        KIT_SLOT(SetKernelObjectSecurity), RecordHandleSecurity};
    ImportSwap<decltype(&::NtSetInformationFile)> information{KIT_SLOT(NtSetInformationFile),
                                                              RecordInformation};
    ImportSwap<decltype(&::DeleteFileW)> deletion{KIT_SLOT(DeleteFileW), RecordDelete};
    ImportSwap<decltype(&::RemoveDirectoryW)> removal{KIT_SLOT(RemoveDirectoryW),
                                                      RecordRemoveDirectory};
    ImportSwap<decltype(&::AdjustTokenPrivileges)> adjust{KIT_SLOT(AdjustTokenPrivileges),
                                                          RecordAdjust};
    ImportSwap<decltype(&::OpenProcessToken)> token{KIT_SLOT(OpenProcessToken), MaybeOpenToken};
    ImportSwap<decltype(&::LookupPrivilegeValueW)> privilege{KIT_SLOT(LookupPrivilegeValueW),
                                                             MaybeLookupPrivilege};
    ImportSwap<decltype(&::GetTokenInformation)> tokenInformation{KIT_SLOT(GetTokenInformation),
                                                                  MaybeTokenInformation};
    ImportSwap<decltype(&::AllocateAndInitializeSid)> sid{KIT_SLOT(AllocateAndInitializeSid),
                                                          MaybeAllocateSid};

    static bool IsLongForm(const wchar_t* path) {
        return path && wcsncmp(path, L"\\\\?\\", 4) == 0;
    }
    // Drops a long-path prefix first, then puts ~ for the root, so both spellings of a path
    // compare equal. With root C:\t, both C:\t\b.txt and \\?\C:\t\b.txt give ~\b.txt. The
    // comparison is case-sensitive, and a path outside the root stays as it is.
    std::wstring Shown(const wchar_t* path) const {
        std::wstring text = path ? path + (IsLongForm(path) ? 4 : 0) : L"(null)";
        if (text.compare(0, root.size(), root) == 0)
            return L"~" + text.substr(root.size());
        return text;
    }
    // Entries are not removed when a handle is closed; a later recorded open that gets the same
    // handle value overwrites the old path.
    std::wstring Shown(HANDLE handle) const {
        auto found = opened.find(handle);
        return found == opened.end() ? L"(unknown handle)" : found->second;
    }
    // Sets the error and answers true when function is to fail.
    bool Failing(const wchar_t* function) {
        auto found = failing.find(function);
        if (found == failing.end() || found->second.second == 0)
            return false;
        // Only a positive count runs down. With a count of 2, two calls fail and the entry then
        // rests at 0, which lets later calls through; -1 never changes.
        if (found->second.second > 0)
            --found->second.second;
        SetLastError(found->second.first);
        return true;
    }
    // Notes an event and runs what is to happen after it, once its call was made.
    void Note(const std::wstring& event) {
        events.push_back(event);
        // Remembered for RunPending, so each caller of Note has to call RunPending once the real
        // call is over, even if that call was made to fail.
        pending = event;
    }
    void RunPending() {
        auto found = after.find(pending);
        // Cleared before the action runs, because the action may itself make swapped calls that
        // set and run a pending event of their own.
        pending.clear();
        if (found == after.end())
            return;
        // Taken out of the map before it runs, so it happens once, cannot be started again by
        // calls it makes, and may register a new action for the same event.
        std::function<void()> action = std::move(found->second);
        after.erase(found);
        // The action may make API calls of its own; the caller must still see the error left by
        // the recorded call.
        const DWORD error = GetLastError();
        action();
        SetLastError(error);
    }
    std::wstring pending;
};

namespace {

std::wstring SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return L"(no SID)";
    std::wstring result = text;
    // ConvertSidToStringSidW allocates the text with LocalAlloc, so it is copied and then freed
    // here.
    LocalFree(text);
    return result;
}

std::wstring Hex(DWORD value) {
    std::wostringstream text;
    text << std::hex << value;
    return text.str();
}

// Spells out the DACL entry by entry, in order. One full-access entry for Everyone in a tightly
// sized list reads "[allow S-1-1-0 1f01ff flags 3] revision 2 size 28": 8 bytes of header plus an
// entry of 8 + 12. Masks are hexadecimal, the other numbers decimal.
std::wstring DescribeDacl(PSECURITY_DESCRIPTOR descriptor) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present)
        return L"(no DACL)";
    // A null DACL grants everyone full access, whereas an empty one grants nothing, so the two
    // must read differently. An empty list gets past this point and shows just its revision and
    // size.
    if (!acl)
        return L"(null DACL)";
    std::wstring text;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(acl, i, &ace);
        auto* header = static_cast<ACE_HEADER*>(ace);
        // Other entry types may place the SID elsewhere, so only their type number is shown; a
        // deny entry gives "[type 1]".
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            text += L"[type " + std::to_wstring(header->AceType) + L"]";
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // The SID lies inside the entry itself, beginning at SidStart, so the address of that
        // field is the SID.
        text += L"[allow " + SidText(&allowed->SidStart) + L" " + Hex(allowed->Mask) + L" flags " +
                std::to_wstring(header->AceFlags) + L"]";
    }
    text += L" revision " + std::to_wstring(acl->AclRevision) + L" size " +
            std::to_wstring(acl->AclSize);
    if (defaulted)
        text += L" defaulted";
    return text;
}

// An attribute change of the object shown as `shown`, as a recorded event;
// false when the recorder plays it denied.
bool NoteAttributes(const std::wstring& shown, DWORD attributes, const wchar_t* how) {
    State& s = *g_state;
    const std::wstring event = L"attributes " + shown + L" " + Hex(attributes) + how;
    if (s.shutOut.count(shown)) {
        // Put into the list directly rather than through Note, so attribute events never start an
        // action set with After.
        s.events.push_back(event + L" denied");
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    s.events.push_back(event);
    return true;
}

BOOL WINAPI RecordAttributes(LPCWSTR path, DWORD attributes) {
    if (!NoteAttributes(g_state->Shown(path), attributes, L" by name"))
        return FALSE;
    return g_state->attributes.original()(path, attributes);
}

// A security change of the object shown as `shown`, as a recorded event;
// false when `function` is to fail.
bool NoteSecurity(const std::wstring& shown, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR sd,
                  const wchar_t* function, const wchar_t* how) {
    State& s = *g_state;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    std::wstring event;
    // Owner and DACL set in one call make one event, such as "owner ~\b token user; dacl ~\b
    // [...]", which lets a test tell one call from two.
    if (what & OWNER_SECURITY_INFORMATION) {
        PSID owner = nullptr;
        BOOL defaulted = FALSE;
        GetSecurityDescriptorOwner(sd, &owner, &defaulted);
        const std::wstring sid = SidText(owner);
        // The current user's SID differs between machines, so it is replaced by fixed words that a
        // test can expect.
        event += L"owner " + shown + L" " + (sid == s.tokenUser ? L"token user" : sid) +
                 (defaulted ? L" defaulted" : L"");
    }
    if (what & DACL_SECURITY_INFORMATION)
        event +=
            std::wstring(event.empty() ? L"" : L"; ") + L"dacl " + shown + L" " + DescribeDacl(sd);
    // Shows the whole mask, not only the extra bits: a protected DACL gives "and more 80000004",
    // where the 4 is the DACL bit.
    if (what & ~(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION))
        event += L" and more " + Hex(what);
    if (control & SE_SELF_RELATIVE)
        event += L" self-relative";
    // Noted before the failure check, so an attempt that is made to fail is recorded like any
    // other.
    s.Note(event + how);
    if (s.Failing(function))
        return false;
    // A new DACL ends both kinds of denial for this path, as regaining access would. A change of
    // owner alone does not, nor does an attempt made to fail above.
    if (what & DACL_SECURITY_INFORMATION) {
        s.shutOut.erase(shown);
        s.unlisted.erase(shown);
    }
    return true;
}

BOOL WINAPI RecordSecurity(LPCWSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR sd) {
    // When NoteSecurity answers false, && skips the original, and the caller sees the error that
    // Failing set.
    const BOOL done =
        NoteSecurity(g_state->Shown(path), what, sd, L"SetFileSecurityW", L" by name") &&
        g_state->security.original()(path, what, sd);
    g_state->RunPending();
    return done;
}

BOOL WINAPI RecordHandleSecurity(HANDLE object, SECURITY_INFORMATION what,
                                 PSECURITY_DESCRIPTOR sd) {
    const BOOL done =
        NoteSecurity(g_state->Shown(object), what, sd, L"SetKernelObjectSecurity", L"") &&
        g_state->handleSecurity.original()(object, what, sd);
    g_state->RunPending();
    return done;
}

NTSTATUS NTAPI RecordInformation(HANDLE object, PIO_STATUS_BLOCK status, PVOID data, ULONG size,
                                 FILE_INFORMATION_CLASS kind) {
    if (kind == FileBasicInformation && size >= sizeof(FILE_BASIC_INFO) &&
        !NoteAttributes(g_state->Shown(object), static_cast<FILE_BASIC_INFO*>(data)->FileAttributes,
                        L""))
        return static_cast<NTSTATUS>(0xC0000022L); // STATUS_ACCESS_DENIED
    // FileDispositionInformationEx, whose first flag asks for the deletion.
    const auto dispositionEx = static_cast<FILE_INFORMATION_CLASS>(64);
    const bool deletion =
        kind == FileDispositionInformation ||
        (kind == dispositionEx && size >= sizeof(ULONG) && (*static_cast<ULONG*>(data) & 1));
    if (!deletion)
        return g_state->information.original()(object, status, data, size, kind);
    // A deletion through a handle, noted as the deletion by name would be.
    BY_HANDLE_FILE_INFORMATION file = {};
    GetFileInformationByHandle(object, &file);
    g_state->Note((file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? L"rmdir " : L"delete ") +
                  g_state->Shown(object));
    const NTSTATUS done = g_state->information.original()(object, status, data, size, kind);
    g_state->RunPending();
    return done;
}

HANDLE WINAPI RecordOpen(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE model) {
    State& s = *g_state;
    const std::wstring shown = s.Shown(path);
    // Both flags are needed to open the object itself: one keeps a link from being followed, the
    // other lets a directory be opened. With either missing, the open is shown as following links.
    constexpr DWORD kItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    s.opens.push_back(L"open " + std::wstring(State::IsLongForm(path) ? L"\\\\?\\" : L"") + shown +
                      L" share " + (share & FILE_SHARE_READ ? L"r" : L"") +
                      (share & FILE_SHARE_WRITE ? L"w" : L"") +
                      (share & FILE_SHARE_DELETE ? L"d" : L"") +
                      ((flags & kItself) == kItself ? L"" : L" following links"));
    // A path shut out can still be read and taken over, nothing else.
    constexpr DWORD kStillGranted =
        FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_OWNER | WRITE_DAC | SYNCHRONIZE;
    // One right outside the granted set is enough for refusal. READ_CONTROL | WRITE_DAC gets
    // through, while GENERIC_READ is denied, since the generic bit is compared as given and not
    // mapped to single rights.
    if (s.shutOut.count(shown) && (access & ~kStillGranted)) {
        s.events.push_back(L"open " + shown + L" denied");
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = s.open.original()(path, access, share, security, disposition, flags, model);
    // Later changes made through this handle are shown under the path stored here.
    if (handle != INVALID_HANDLE_VALUE)
        s.opened[handle] = shown;
    return handle;
}

HANDLE WINAPI MaybeList(LPCWSTR pattern, LPWIN32_FIND_DATAW entry) {
    State& s = *g_state;
    std::wstring folder = s.Shown(pattern);
    // Cuts the last component to get the folder: ~\sub\* gives ~\sub. A search for the single file
    // ~\b.txt therefore counts as listing ~.
    folder = folder.substr(0, folder.rfind(L'\\'));
    if (s.unlisted.count(folder)) {
        s.events.push_back(L"list " + folder + L" denied");
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return s.list.original()(pattern, entry);
}

BOOL WINAPI RecordDelete(LPCWSTR path) {
    // Noted before the attempt, so the event does not prove that the file went away. Neither Fail
    // nor ShutOut is consulted for deletions.
    g_state->Note(L"delete " + g_state->Shown(path));
    const BOOL done = g_state->deletion.original()(path);
    g_state->RunPending();
    return done;
}

BOOL WINAPI RecordRemoveDirectory(LPCWSTR path) {
    g_state->Note(L"rmdir " + g_state->Shown(path));
    const BOOL done = g_state->removal.original()(path);
    g_state->RunPending();
    return done;
}

std::wstring PrivilegeName(const LUID& luid) {
    wchar_t name[128] = {};
    DWORD size = 128;
    // LookupPrivilegeNameW takes a non-const pointer, hence the copy.
    LUID copy = luid;
    if (!LookupPrivilegeNameW(nullptr, &copy, name, &size))
        return L"(unknown privilege)";
    return name;
}

BOOL WINAPI RecordAdjust(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES privileges, DWORD size,
                         PTOKEN_PRIVILEGES previous, PDWORD returned) {
    State& s = *g_state;
    // Windows ignores the privilege list when everything is to be disabled, so it is not
    // described. This form reaches the original even after WithoutPrivileges.
    if (disableAll) {
        s.events.push_back(L"privileges all disabled");
    } else {
        std::wstring event = L"privilege";
        for (DWORD i = 0; privileges && i < privileges->PrivilegeCount; ++i)
            event += L" " + PrivilegeName(privileges->Privileges[i].Luid) +
                     (privileges->Privileges[i].Attributes == SE_PRIVILEGE_ENABLED
                          ? L" enabled"
                          : L" attributes " + Hex(privileges->Privileges[i].Attributes));
        if (previous || returned)
            event += L" with previous state";
        s.events.push_back(event);
        if (s.withoutPrivileges) {
            // This is how Windows reports privileges the token does not hold: the call returns
            // TRUE and only the last error tells, so code that checks just the result takes it for
            // success.
            SetLastError(ERROR_NOT_ALL_ASSIGNED);
            return TRUE;
        }
    }
    return s.adjust.original()(token, disableAll, privileges, size, previous, returned);
}

// This and the three functions after it record nothing; they only let Fail step in.
BOOL WINAPI MaybeOpenToken(HANDLE process, DWORD access, PHANDLE token) {
    if (g_state->Failing(L"OpenProcessToken"))
        return FALSE;
    return g_state->token.original()(process, access, token);
}

BOOL WINAPI MaybeLookupPrivilege(LPCWSTR system, LPCWSTR name, PLUID luid) {
    if (g_state->Failing(L"LookupPrivilegeValueW"))
        return FALSE;
    return g_state->privilege.original()(system, name, luid);
}

BOOL WINAPI MaybeTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID data,
                                  DWORD size, PDWORD needed) {
    // Each call counts, a size query included. With a count of 1, code that first asks for the
    // size and then for the data fails at the size query.
    if (g_state->Failing(L"GetTokenInformation"))
        return FALSE;
    return g_state->tokenInformation.original()(token, kind, data, size, needed);
}

BOOL WINAPI MaybeAllocateSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD a0, DWORD a1,
                             DWORD a2, DWORD a3, DWORD a4, DWORD a5, DWORD a6, DWORD a7,
                             PSID* sid) {
    if (g_state->Failing(L"AllocateAndInitializeSid"))
        return FALSE;
    return g_state->sid.original()(authority, count, a0, a1, a2, a3, a4, a5, a6, a7, sid);
}

} // namespace

FileSecurityRecorder::FileSecurityRecorder(const std::wstring& root) {
    // A failed EXPECT marks the test as failed but goes on, and the new State then takes over
    // g_state.
    EXPECT_EQ(nullptr, g_state) << "only one FileSecurityRecorder at a time";
    state_ = std::make_unique<State>();
    state_->root = root;
    // Set last, once the swaps are in place and the root is known; no swapped function may be
    // called before this.
    g_state = state_.get();
}

FileSecurityRecorder::~FileSecurityRecorder() {
    // Runs before state_ and the swaps it owns are destroyed, so no swapped call may still be
    // under way or arrive in between.
    g_state = nullptr;
}

std::vector<std::wstring> FileSecurityRecorder::events() const {
    return state_->events;
}

std::vector<std::wstring> FileSecurityRecorder::opens() const {
    return state_->opens;
}

std::vector<size_t> FileSecurityRecorder::Positions(const std::wstring& path) const {
    std::vector<size_t> found;
    const std::vector<std::wstring>& events = state_->events;
    for (size_t i = 0; i < events.size(); ++i) {
        const size_t at = events[i].find(L" " + path);
        const size_t end = at + 1 + path.size();
        // The path must end at a space or at the end of the event. Looking for ~\sub finds "rmdir
        // ~\sub" but not "delete ~\sub\b.txt". Only the first match in each event is examined.
        if (at != std::wstring::npos && (end == events[i].size() || events[i][end] == L' '))
            found.push_back(i);
    }
    return found;
}

std::vector<std::wstring> FileSecurityRecorder::EventsOf(const std::wstring& path) const {
    std::vector<std::wstring> found;
    for (size_t i : Positions(path)) {
        const std::wstring& event = state_->events[i];
        const size_t at = event.find(L" " + path);
        // Cuts out the path with the space before it: "attributes ~\b 80 by name" becomes
        // "attributes 80 by name". In an event with owner and DACL, the second mention of the path
        // stays.
        found.push_back(event.substr(0, at) + event.substr(at + 1 + path.size()));
    }
    return found;
}

void FileSecurityRecorder::Fail(const std::wstring& function, DWORD error, int times) {
    // Replaces an earlier setting for the same function, including what was left of its count. It
    // takes effect only for functions whose replacement asks Failing.
    state_->failing[function] = {error, times};
}

void FileSecurityRecorder::WithoutPrivileges() {
    state_->withoutPrivileges = true;
}

void FileSecurityRecorder::ShutOut(const std::wstring& path) {
    // Opens and attribute changes look in shutOut, searches in unlisted, so a path shut out needs
    // to be in both.
    state_->shutOut.insert(path);
    state_->unlisted.insert(path);
}

void FileSecurityRecorder::DenyListing(const std::wstring& path) {
    state_->unlisted.insert(path);
}

void FileSecurityRecorder::After(const std::wstring& event, std::function<void()> action) {
    // The key must be the complete event text, with endings such as " by name". A second action
    // for the same event replaces the first.
    state_->after[event] = std::move(action);
}

std::wstring TokenUserSid() {
    ScopedHandle token;
    if (!::OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return L"(no token)";
    // TOKEN_USER starts with a pointer, hence the alignment. The SID it points to is stored in the
    // same buffer, so it has to be turned into text before this function returns.
    alignas(TOKEN_USER) BYTE user[4096];
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenUser, user, sizeof(user), &size))
        return L"(no token user)";
    return SidText(reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
}
