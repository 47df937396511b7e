// The removal's floor: deletes a folder the plainest way a program can, with
// none of the removal's protections. Each folder is listed with large
// fetches of the basic information, its files deleted (the read-only bit
// cleared where the listing shows it) and its folders removed bottom-up.
// Built without the hardening, and started as RemoveTree is.
//   DeleteLoop FOLDER
#include <windows.h>

#include <cwchar>

namespace {

constexpr size_t kCapacity = 32768;
// The path of the entry at hand, on wmain's stack.
wchar_t* g_path = nullptr;

bool Append(size_t length, const wchar_t* name, size_t& appended) {
    const size_t added = wcslen(name);
    if (length + 1 + added >= kCapacity)
        return false;
    g_path[length] = L'\\';
    std::wmemcpy(g_path + length + 1, name, added + 1);
    appended = length + 1 + added;
    return true;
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
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveAll(entry);
            } else {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                    SetFileAttributesW(g_path, found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
                DeleteFileW(g_path);
            }
            g_path[length] = L'\0';
        } while (FindNextFileW(listing, &found));
        FindClose(listing);
    }
    RemoveDirectoryW(g_path);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 || wcslen(argv[1]) + 4 >= kCapacity)
        return 2;
    wchar_t path[kCapacity];
    g_path = path;
    std::wmemcpy(g_path, L"\\\\?\\", 4);
    std::wmemcpy(g_path + 4, argv[1], wcslen(argv[1]) + 1);
    RemoveAll(wcslen(g_path));
    return GetFileAttributesW(g_path) == INVALID_FILE_ATTRIBUTES ? 0 : 1;
}
