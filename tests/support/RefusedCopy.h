// No memory for a copy of one text: while a RefusedCopy exists,
// SysAllocString gives null for that text and copies every other as before,
// in every thread (the scheduler's requests run on a worker). One at a time.
#pragma once

#include "tests/support/ImportSlot.h"

#include <oleauto.h>

#include <string>

class RefusedCopy {
  public:
    explicit RefusedCopy(std::wstring text);
    ~RefusedCopy();
    RefusedCopy(const RefusedCopy&) = delete;
    RefusedCopy& operator=(const RefusedCopy&) = delete;

  private:
    ImportSwap<decltype(&::SysAllocString)> swap_;
};
