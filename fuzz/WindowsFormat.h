// The Windows runtime's bounded wide formatter, for building the bounded
// formatter natively. Declared here and forced into that build (-include),
// since no Linux header has it.
#pragma once

#include <cstdarg>
#include <cstddef>

extern "C" int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
