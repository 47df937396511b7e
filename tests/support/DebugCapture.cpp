/*
 * Collects the program's debug strings in one list shared by the whole file, which is emptied as a
 * capture starts and ends, so lines must be copied to outlive it.
 */
#include "tests/support/DebugCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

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

std::vector<std::wstring> WithoutPrefix(const std::vector<std::wstring>& lines,
                                        const std::wstring& prefix) {
    std::vector<std::wstring> messages;
    for (const std::wstring& line : lines) {
        EXPECT_EQ(prefix, line.substr(0, prefix.size()));
        // The minimum keeps substr in range: a 3-character line under an 8-character prefix gives
        // an empty message.
        messages.push_back(line.substr(std::min(prefix.size(), line.size())));
    }
    return messages;
}
