#include "setup/PathForms.h"

#include <cwchar>

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool IsFullPath(const wchar_t* path) {
    if (IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\')
        return true;
    if (path[0] != L'\\' || path[1] != L'\\' || path[2] == L'\\' || path[2] == L'\0')
        return false;
    const wchar_t* share = wcschr(path + 2, L'\\');
    return share != nullptr && share[1] != L'\\' && share[1] != L'\0';
}
