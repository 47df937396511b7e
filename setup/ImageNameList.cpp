#include "setup/ImageNameList.h"

#include <cwchar>

namespace {

const wchar_t kSeparators[] = L" \t\n\v\f\r,;|\"*/:<>?\\";

bool IsSeparator(wchar_t c) {
    return c != L'\0' && std::wcschr(kSeparators, c) != nullptr;
}

} // namespace

void LowerAsciiLetters(std::wstring& text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
}

bool ListHoldsName(const std::wstring& list, const std::wstring& name) {
    if (name.empty())
        return false;
    // A plain substring test would let "App.exe" stand for "FerroluxApp.exe".
    for (size_t at = list.find(name); at != std::wstring::npos; at = list.find(name, at + 1)) {
        const size_t end = at + name.size();
        const bool startsWhole = at == 0 || IsSeparator(list[at - 1]);
        const bool endsWhole = end == list.size() || IsSeparator(list[end]);
        if (startsWhole && endsWhole)
            return true;
    }
    return false;
}
