// Time passed since a moment, from the 32-bit tick count that every Windows
// version has (GetTickCount64 came with Vista). The unsigned difference of two
// readings stays right across the count's wrap every 49.7 days, for spans
// shorter than that.
#pragma once

#include <windows.h>

class TickClock {
  public:
    TickClock() : start_(GetTickCount()) {}

    DWORD Elapsed() const { return GetTickCount() - start_; }
    // Whether `limitMs` has passed; INFINITE never does.
    bool Passed(DWORD limitMs) const { return limitMs != INFINITE && Elapsed() >= limitMs; }

  private:
    DWORD start_;
};
