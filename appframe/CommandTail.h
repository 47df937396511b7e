#pragma once

// The arguments part of a process command line: the first token (the
// program's path) ends at the first character of code 32 or less that is not
// between double quotes, each double quote switching quoting on or off; the
// characters of code 1 to 32 after it are skipped. The rest is returned as it
// stands, quotes and trailing blanks included. Never returns null for a
// non-null argument.
const wchar_t* CommandLineTail(const wchar_t* commandLine);
