#include "tests/support/FileSecurityRecorder.h"

#include "common/Scoped.h"
#include "tests/support/ImportSlot.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

KIT_IMPORT_SLOT(SetFileAttributesW);
KIT_IMPORT_SLOT(SetFileSecurityW);
KIT_IMPORT_SLOT(DeleteFileW);
KIT_IMPORT_SLOT(RemoveDirectoryW);
KIT_IMPORT_SLOT(AdjustTokenPrivileges);
KIT_IMPORT_SLOT(OpenProcessToken);
KIT_IMPORT_SLOT(LookupPrivilegeValueW);
KIT_IMPORT_SLOT(GetTokenInformation);
KIT_IMPORT_SLOT(LookupAccountSidW);

namespace {

BOOL WINAPI RecordAttributes(LPCWSTR, DWORD);
BOOL WINAPI RecordSecurity(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
BOOL WINAPI RecordDelete(LPCWSTR);
BOOL WINAPI RecordRemoveDirectory(LPCWSTR);
BOOL WINAPI RecordAdjust(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES, PDWORD);
BOOL WINAPI MaybeOpenToken(HANDLE, DWORD, PHANDLE);
BOOL WINAPI MaybeLookupPrivilege(LPCWSTR, LPCWSTR, PLUID);
BOOL WINAPI MaybeTokenInformation(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
BOOL WINAPI MaybeLookupSid(LPCWSTR, PSID, LPWSTR, LPDWORD, LPWSTR, LPDWORD, PSID_NAME_USE);

using State = FileSecurityRecorder::State;
State* g_state = nullptr;

} // namespace

struct FileSecurityRecorder::State {
    std::wstring root;
    std::vector<std::wstring> events;
    std::map<std::wstring, DWORD> failing;
    std::set<std::wstring> shutOut;
    bool withoutPrivileges = false;
    // Read before the token functions are swapped.
    std::wstring tokenUser = TokenUserSid();

    ImportSwap<decltype(&::SetFileAttributesW)> attributes{KIT_SLOT(SetFileAttributesW),
                                                           RecordAttributes};
    ImportSwap<decltype(&::SetFileSecurityW)> security{KIT_SLOT(SetFileSecurityW), RecordSecurity};
    ImportSwap<decltype(&::DeleteFileW)> deletion{KIT_SLOT(DeleteFileW), RecordDelete};
    ImportSwap<decltype(&::RemoveDirectoryW)> removal{KIT_SLOT(RemoveDirectoryW),
                                                      RecordRemoveDirectory};
    ImportSwap<decltype(&::AdjustTokenPrivileges)> adjust{KIT_SLOT(AdjustTokenPrivileges),
                                                          RecordAdjust};
    ImportSwap<decltype(&::OpenProcessToken)> token{KIT_SLOT(OpenProcessToken), MaybeOpenToken};
    ImportSwap<decltype(&::LookupPrivilegeValueW)> privilege{KIT_SLOT(LookupPrivilegeValueW),
                                                             MaybeLookupPrivilege};
    ImportSwap<decltype(&::GetTokenInformation)> information{KIT_SLOT(GetTokenInformation),
                                                             MaybeTokenInformation};
    ImportSwap<decltype(&::LookupAccountSidW)> account{KIT_SLOT(LookupAccountSidW), MaybeLookupSid};

    std::wstring Shown(const wchar_t* path) const {
        std::wstring text = path ? path : L"(null)";
        if (text.compare(0, root.size(), root) == 0)
            return L"~" + text.substr(root.size());
        return text;
    }
    // Sets the error and answers true when function is to fail.
    bool Failing(const wchar_t* function) const {
        auto found = failing.find(function);
        if (found == failing.end())
            return false;
        SetLastError(found->second);
        return true;
    }
};

namespace {

std::wstring SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return L"(no SID)";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

std::wstring Hex(DWORD value) {
    std::wostringstream text;
    text << std::hex << value;
    return text.str();
}

std::wstring DescribeDacl(PSECURITY_DESCRIPTOR descriptor) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present)
        return L"(no DACL)";
    if (!acl)
        return L"(null DACL)";
    std::wstring text;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(acl, i, &ace);
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            text += L"[type " + std::to_wstring(header->AceType) + L"]";
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        text += L"[allow " + SidText(&allowed->SidStart) + L" " + Hex(allowed->Mask) + L" flags " +
                std::to_wstring(header->AceFlags) + L"]";
    }
    text += L" revision " + std::to_wstring(acl->AclRevision) + L" size " +
            std::to_wstring(acl->AclSize);
    if (defaulted)
        text += L" defaulted";
    return text;
}

BOOL WINAPI RecordAttributes(LPCWSTR path, DWORD attributes) {
    State& s = *g_state;
    std::wstring event = L"attributes " + s.Shown(path) + L" " + Hex(attributes);
    if (s.shutOut.count(s.Shown(path))) {
        s.events.push_back(event + L" denied");
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    s.events.push_back(event);
    return s.attributes.original()(path, attributes);
}

BOOL WINAPI RecordSecurity(LPCWSTR path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR sd) {
    State& s = *g_state;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    std::wstring event;
    if (what & OWNER_SECURITY_INFORMATION) {
        PSID owner = nullptr;
        BOOL defaulted = FALSE;
        GetSecurityDescriptorOwner(sd, &owner, &defaulted);
        const std::wstring sid = SidText(owner);
        event += L"owner " + s.Shown(path) + L" " + (sid == s.tokenUser ? L"token user" : sid) +
                 (defaulted ? L" defaulted" : L"");
    }
    if (what & DACL_SECURITY_INFORMATION)
        event += std::wstring(event.empty() ? L"" : L"; ") + L"dacl " + s.Shown(path) + L" " +
                 DescribeDacl(sd);
    if (what & ~(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION))
        event += L" and more " + Hex(what);
    if (control & SE_SELF_RELATIVE)
        event += L" self-relative";
    s.events.push_back(event);
    if (s.Failing(L"SetFileSecurityW"))
        return FALSE;
    if (what & DACL_SECURITY_INFORMATION)
        s.shutOut.erase(s.Shown(path));
    return s.security.original()(path, what, sd);
}

BOOL WINAPI RecordDelete(LPCWSTR path) {
    g_state->events.push_back(L"delete " + g_state->Shown(path));
    return g_state->deletion.original()(path);
}

BOOL WINAPI RecordRemoveDirectory(LPCWSTR path) {
    g_state->events.push_back(L"rmdir " + g_state->Shown(path));
    return g_state->removal.original()(path);
}

std::wstring PrivilegeName(const LUID& luid) {
    wchar_t name[128] = {};
    DWORD size = 128;
    LUID copy = luid;
    if (!LookupPrivilegeNameW(nullptr, &copy, name, &size))
        return L"(unknown privilege)";
    return name;
}

BOOL WINAPI RecordAdjust(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES privileges, DWORD size,
                         PTOKEN_PRIVILEGES previous, PDWORD returned) {
    State& s = *g_state;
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
            SetLastError(ERROR_NOT_ALL_ASSIGNED);
            return TRUE;
        }
    }
    return s.adjust.original()(token, disableAll, privileges, size, previous, returned);
}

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
    if (g_state->Failing(L"GetTokenInformation"))
        return FALSE;
    return g_state->information.original()(token, kind, data, size, needed);
}

BOOL WINAPI MaybeLookupSid(LPCWSTR system, PSID sid, LPWSTR name, LPDWORD nameSize, LPWSTR domain,
                           LPDWORD domainSize, PSID_NAME_USE use) {
    if (g_state->Failing(L"LookupAccountSidW"))
        return FALSE;
    return g_state->account.original()(system, sid, name, nameSize, domain, domainSize, use);
}

} // namespace

FileSecurityRecorder::FileSecurityRecorder(const std::wstring& root) {
    EXPECT_EQ(nullptr, g_state) << "only one FileSecurityRecorder at a time";
    state_ = std::make_unique<State>();
    state_->root = root;
    g_state = state_.get();
}

FileSecurityRecorder::~FileSecurityRecorder() {
    g_state = nullptr;
}

std::vector<std::wstring> FileSecurityRecorder::events() const {
    return state_->events;
}

std::vector<size_t> FileSecurityRecorder::Positions(const std::wstring& path) const {
    std::vector<size_t> found;
    const std::vector<std::wstring>& events = state_->events;
    for (size_t i = 0; i < events.size(); ++i) {
        const size_t at = events[i].find(L" " + path);
        const size_t end = at + 1 + path.size();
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
        found.push_back(event.substr(0, at) + event.substr(at + 1 + path.size()));
    }
    return found;
}

void FileSecurityRecorder::Fail(const std::wstring& function, DWORD error) {
    state_->failing[function] = error;
}

void FileSecurityRecorder::WithoutPrivileges() {
    state_->withoutPrivileges = true;
}

void FileSecurityRecorder::ShutOut(const std::wstring& path) {
    state_->shutOut.insert(path);
}

std::wstring TokenUserSid() {
    ScopedHandle token;
    if (!::OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return L"(no token)";
    alignas(TOKEN_USER) BYTE user[4096];
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenUser, user, sizeof(user), &size))
        return L"(no token user)";
    return SidText(reinterpret_cast<TOKEN_USER*>(user)->User.Sid);
}
