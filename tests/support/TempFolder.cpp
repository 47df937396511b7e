/*
 * Gives tests a scratch folder of their own and file helpers to go with it. The constructor forms
 * a name from the process id and a counter, clears what an earlier process with that id may have
 * left and creates the folder; the destructor deletes the tree. WriteFile makes missing parent
 * folders with the same helper as the constructor.
 */
#include "tests/support/TempFolder.h"

#include "common/Scoped.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {
// Keeps folders of one process apart: process 120 gets kit-120-1, then kit-120-2.
int g_sequence = 0;

void CreateFolders(const std::wstring& path) {
    // Starting at 3 skips the root: for C:\a\b the loop creates C:\a and the call after it C:\a\b.
    // Folders that already exist make the call fail harmlessly.
    for (size_t pos = path.find(L'\\', 3); pos != std::wstring::npos;
         pos = path.find(L'\\', pos + 1))
        CreateDirectoryW(path.substr(0, pos).c_str(), nullptr);
    CreateDirectoryW(path.c_str(), nullptr);
}
} // namespace

TempFolder::TempFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"kit-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++g_sequence);
    DeleteTree(path_);
    CreateFolders(path_);
}

TempFolder::~TempFolder() {
    DeleteTree(path_);
}

void TempFolder::WriteFile(const std::wstring& relative, const std::string& content) const {
    std::wstring full = *this / relative;
    CreateFolders(full.substr(0, full.rfind(L'\\')));
    ScopedHandle file(CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << "cannot create a test file";
    DWORD written = 0;
    ::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
}

void DeleteTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    ScopedFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (find) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring full = folder + L"\\" + name;
            // A read-only file cannot be deleted. The checks below use the attributes found before
            // this reset.
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            // A link to a folder is removed itself and not entered, so its target keeps its
            // contents.
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                DeleteTree(full);
            else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(full.c_str());
            else
                DeleteFileW(full.c_str());
        } while (FindNextFileW(find.get(), &entry));
    }
    SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(folder.c_str());
}

std::string ReadWholeFile(const std::wstring& path) {
    std::string content;
    // Sharing write access lets the open succeed while another program holds the file open for
    // writing.
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    char chunk[4096];
    DWORD read = 0;
    while (file && ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0)
        content.append(chunk, read);
    return content;
}
