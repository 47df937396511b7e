#include "tests/support/RefusedCopy.h"

KIT_IMPORT_SLOT(SysAllocString);

namespace {

std::wstring g_refused;
decltype(&::SysAllocString) g_copy;

BSTR WINAPI CopyAllBut(const OLECHAR* text) {
    if (text && g_refused == text)
        return nullptr;
    return g_copy(text);
}

} // namespace

RefusedCopy::RefusedCopy(std::wstring text) : swap_(KIT_SLOT(SysAllocString), CopyAllBut) {
    g_refused = std::move(text);
    g_copy = swap_.original();
}

RefusedCopy::~RefusedCopy() = default;
