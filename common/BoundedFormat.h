#pragma once

#include <cstdarg>
#include <cstddef>

// printf-style formatting into a buffer of `capacity` characters that never
// writes past it: a longer result is cut to capacity - 1 characters, and the
// text always ends with a NUL. %s takes a UTF-16 string. Returns true when the
// whole text fitted, false when it was cut (a cut path names something else).
bool FormatBounded(wchar_t* buffer, size_t capacity, const wchar_t* format, ...);
bool FormatBoundedV(wchar_t* buffer, size_t capacity, const wchar_t* format, va_list args);
