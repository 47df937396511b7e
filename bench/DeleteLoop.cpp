// The removal's floor: deletes a folder the plainest way a program can, with
// none of the removal's protections. Each folder is listed with large
// fetches of the basic information, its files deleted (the read-only bit
// cleared where the listing shows it) and its folders removed bottom-up.
// With /own, every entry is also given to the process's user and its access
// rules replaced by one rule for the Administrators group before it goes,
// through a handle of its own (a file's deleted through that handle), as the
// removal must do to every entry: the part of the removal's cost that its
// protections do not add. Built without the hardening, and started as
// RemoveTree is.
//   DeleteLoop [/own ]FOLDER
#include <windows.h>

#include <aclapi.h>

#include <cwchar>

namespace {

constexpr size_t kCapacity = 32768;
// The path of the entry at hand, on wWinMain's stack.
wchar_t* g_path = nullptr;

// With /own: the owner and the access rules every entry is given.
bool g_own = false;
PSID g_user = nullptr;
PACL g_rules = nullptr;

bool Append(size_t length, const wchar_t* name, size_t& appended) {
    const size_t added = wcslen(name);
    if (length + 1 + added >= kCapacity)
        return false;
    g_path[length] = L'\\';
    std::wmemcpy(g_path + length + 1, name, added + 1);
    appended = length + 1 + added;
    return true;
}

// Gives the entry to the user and the group, and deletes a file through the
// same handle; true when the entry is dealt with.
bool Own(bool folder, DWORD attributes) {
    const DWORD deletion = folder ? 0 : DELETE;
    HANDLE entry = CreateFileW(g_path, FILE_WRITE_ATTRIBUTES | WRITE_OWNER | WRITE_DAC | deletion,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof(basic));
    }
    SetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, g_user, nullptr, nullptr,
                    nullptr);
    SetSecurityInfo(entry, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, g_rules,
                    nullptr);
    if (!folder) {
        FILE_DISPOSITION_INFO disposition = {TRUE};
        SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof(disposition));
    }
    CloseHandle(entry);
    return !folder;
}

void RemoveAll(size_t length) {
    size_t pattern = 0;
    if (!Append(length, L"*", pattern))
        return;
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileExW(g_path, FindExInfoBasic, &found, FindExSearchNameMatch,
                                      nullptr, FIND_FIRST_EX_LARGE_FETCH);
    g_path[length] = L'\0';
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            const wchar_t* name = found.cFileName;
            size_t entry = 0;
            if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0 || !Append(length, name, entry))
                continue;
            const bool folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            if (folder) {
                RemoveAll(entry);
            } else if (!g_own || !Own(false, found.dwFileAttributes)) {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                    SetFileAttributesW(g_path, found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
                DeleteFileW(g_path);
            }
            g_path[length] = L'\0';
        } while (FindNextFileW(listing, &found));
        FindClose(listing);
    }
    if (g_own)
        Own(true, 0);
    RemoveDirectoryW(g_path);
}

// The process's user and a rule of full access for the Administrators group.
bool ReadOwners(BYTE (&user)[256], BYTE (&rules)[64]) {
    HANDLE token = nullptr;
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    const bool read = GetTokenInformation(token, TokenUser, user, sizeof(user), &size);
    CloseHandle(token);
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!read ||
        !AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators))
        return false;
    g_user = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    g_rules = reinterpret_cast<PACL>(rules);
    const bool made = InitializeAcl(g_rules, sizeof(rules), ACL_REVISION) &&
                      AddAccessAllowedAce(g_rules, ACL_REVISION, GENERIC_ALL, administrators);
    FreeSid(administrators);
    return made;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR folder, int) {
    BYTE user[256];
    BYTE rules[64];
    if (wcsncmp(folder, L"/own ", 5) == 0) {
        folder += 5;
        g_own = true;
        if (!ReadOwners(user, rules))
            return 2;
    }
    if (wcslen(folder) + 4 >= kCapacity)
        return 2;
    wchar_t path[kCapacity];
    g_path = path;
    std::wmemcpy(g_path, L"\\\\?\\", 4);
    std::wmemcpy(g_path + 4, folder, wcslen(folder) + 1);
    RemoveAll(wcslen(g_path));
    return GetFileAttributesW(g_path) == INVALID_FILE_ATTRIBUTES ? 0 : 1;
}
