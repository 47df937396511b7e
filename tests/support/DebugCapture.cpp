#include "tests/support/DebugCapture.h"

KIT_IMPORT_SLOT(OutputDebugStringW);

namespace {
std::vector<std::wstring> g_lines;

void WINAPI Record(LPCWSTR text) {
    g_lines.emplace_back(text ? text : L"(null)");
}
} // namespace

DebugCapture::DebugCapture() : swap_(KIT_SLOT(OutputDebugStringW), Record) {
    g_lines.clear();
}

DebugCapture::~DebugCapture() {
    g_lines.clear();
}

const std::vector<std::wstring>& DebugCapture::lines() const {
    return g_lines;
}
