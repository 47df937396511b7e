// Strings handed to the scheduler must be real BSTRs; the request's strings
// are the caller's plain ones.
#pragma once

#include "common/Scoped.h"

// Calls use(BSTR) with a copy of text and returns its result, or
// E_OUTOFMEMORY when no copy can be made.
template <typename Use> HRESULT WithBstr(const wchar_t* text, Use use) {
    ScopedBstr value(SysAllocString(text));
    if (!value)
        return E_OUTOFMEMORY;
    return use(value.get());
}
