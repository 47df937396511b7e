/*
 * Two forward scans find the arguments inside the caller's own string.
 */
#include "appframe/CommandTail.h"

const wchar_t* CommandLineTail(const wchar_t* commandLine) {
    const wchar_t* p = commandLine;
    bool quoted = false;
    // An unclosed quote gives an empty tail.
    while (*p != L'\0' && (*p > L' ' || quoted)) {
        if (*p == L'"')
            quoted = !quoted;
        ++p;
    }
    while (*p != L'\0' && *p <= L' ')
        ++p;
    return p;
}
