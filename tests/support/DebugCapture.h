// Collects what the code under test sends to OutputDebugStringW, one entry
// per call, for the lifetime of the object.
#pragma once

#include "tests/support/ImportSlot.h"

#include <string>
#include <vector>

class DebugCapture {
  public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    const std::vector<std::wstring>& lines() const;

  private:
    ImportSwap<decltype(&::OutputDebugStringW)> swap_;
};

// The lines without the prefix that every one of them must begin with, e.g.
// Setup's trace prefix.
std::vector<std::wstring> WithoutPrefix(const std::vector<std::wstring>& lines,
                                        const std::wstring& prefix);
