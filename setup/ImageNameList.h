#pragma once

#include <string>

// Letters A to Z become a to z; every other character stays as it is.
void LowerAsciiLetters(std::wstring& text);

// True when `name` occurs in `list` as a whole name: the occurrence begins at
// the start of the list or right after a separator, and ends at the end of
// the list or right before one. Separators are white space, ',', ';', '|' and
// the characters a file name cannot hold ('"', '*', '/', ':', '<', '>', '?',
// '\\'). The comparison is exact; callers lower both texts first. An empty
// name matches nothing.
bool ListHoldsName(const std::wstring& list, const std::wstring& name);
