#pragma once

// Letters A to Z of the NUL-terminated text become a to z, in place; every
// other character stays as it is.
void LowerAsciiLetters(wchar_t* text);

// True when `name` occurs in `list` as a whole name: the occurrence begins at
// the start of the list or right after a separator, and ends at the end of
// the list or right before one. Separators are white space, ',', ';', '|' and
// the characters a file name cannot hold ('"', '*', '/', ':', '<', '>', '?',
// '\\'). The comparison is exact; callers lower both texts first. An empty
// name matches nothing. Both texts end with a NUL.
bool ListHoldsName(const wchar_t* list, const wchar_t* name);
