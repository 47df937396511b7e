// Swapping a Windows function for a test: every call of the product code goes
// through the import slot __imp_<name>; ImportSwap replaces the slot's value
// for its lifetime and puts the original back afterwards.
//
//   KIT_IMPORT_SLOT(GetVersion);                     // at namespace scope
//   ImportSwap swap(KIT_SLOT(GetVersion), FakeGetVersion);
//
// The slot serves the whole program, the runtime linked into it included, and
// the runtime calls some functions (WaitForSingleObject, CloseHandle) from
// threads of its own: a fake of those that records should pass calls from
// other threads through to original().
#pragma once

#include <windows.h>

// Declares the import slot of a Windows function.
#define KIT_IMPORT_SLOT(name) extern "C" decltype(&::name) __imp_##name
#define KIT_SLOT(name) (&__imp_##name)

template <typename Fn> class ImportSwap {
  public:
    ImportSwap(Fn* slot, Fn replacement) : slot_(slot), original_(*slot) { Write(replacement); }
    ~ImportSwap() { Write(original_); }
    ImportSwap(const ImportSwap&) = delete;
    ImportSwap& operator=(const ImportSwap&) = delete;

    // The function that was in the slot, to pass calls through.
    Fn original() const { return original_; }

  private:
    void Write(Fn value) {
        DWORD old = 0;
        VirtualProtect(slot_, sizeof(*slot_), PAGE_READWRITE, &old);
        *slot_ = value;
        VirtualProtect(slot_, sizeof(*slot_), old, &old);
        FlushInstructionCache(GetCurrentProcess(), slot_, sizeof(*slot_));
    }

    Fn* slot_;
    Fn original_;
};

template <typename Fn> ImportSwap(Fn*, Fn) -> ImportSwap<Fn>;
