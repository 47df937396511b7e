/*
 * Lowers ASCII text in place and searches a separated list for a whole name.
 */
#include "setup/ImageNameList.h"

#include <cwchar>

namespace {

const wchar_t kSeparators[] = L" \t\n\v\f\r,;|\"*/:<>?\\";

bool IsSeparator(wchar_t c) {
    // wcschr also finds the terminating NUL, so that is ruled out first.
    return c != L'\0' && std::wcschr(kSeparators, c) != nullptr;
}

} // namespace

void LowerAsciiLetters(wchar_t* text) {
    for (wchar_t* c = text; *c != L'\0'; ++c)
        if (*c >= L'A' && *c <= L'Z')
            *c = static_cast<wchar_t>(*c - L'A' + L'a');
}

bool ListHoldsName(const wchar_t* list, const wchar_t* name) {
    const size_t length = std::wcslen(name);
    if (length == 0)
        return false;
    // A plain substring test would let "App.exe" stand for "FerroluxApp.exe".
    for (const wchar_t* at = std::wcsstr(list, name); at != nullptr;
         at = std::wcsstr(at + 1, name)) {
        // For "app.exe" in "ferroluxapp.exe;app.exe", the hit at 8 follows 'x' and is passed over;
        // the one at 16 follows ';' and counts.
        const bool startsWhole = at == list || IsSeparator(at[-1]);
        const bool endsWhole = at[length] == L'\0' || IsSeparator(at[length]);
        if (startsWhole && endsWhole)
            return true;
    }
    return false;
}
