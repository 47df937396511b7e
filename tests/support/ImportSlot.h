// Swapping a Windows function for a test: every call of the product code goes
// through the function's import slot in this program's import table (or its
// delay-import table, for a library loaded on first call);
// ImportSwap replaces the slot's value for its lifetime and puts the original
// back afterwards.
//
//   KIT_IMPORT_SLOT(GetVersion);                     // at namespace scope
//   ImportSwap swap(KIT_SLOT(GetVersion), FakeGetVersion);
//
// The slot is found by the function's name in the import table at run time,
// so the same test serves both targets: the linker's name for it differs
// (__imp_GetVersion on x64, __imp__GetVersion@0 for the stdcall functions of
// x86), the table's entry does not. The slot's type carries the calling
// convention, so a fake without WINAPI does not compile.
//
// The slot serves the whole program, the runtime linked into it included, and
// the runtime calls some functions (WaitForSingleObject, CloseHandle) from
// threads of its own: a fake of those that records should pass calls from
// other threads through to original().
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A function imported by name, its library and its slot in the image as
// loaded (or mapped as an image). `delayed` for the delay-import table, whose
// slots lead to the library's loader until the program loads it.
struct ImportedFunction {
    std::string library;
    std::string name;
    void** slot;
    bool delayed;
};

// Every function the image imports by name, from its import table and then
// from its delay-import table.
std::vector<ImportedFunction> ImportedFunctions(HMODULE image);

// The import slot of the function named `name` in this program, in either
// table, or nullptr (a test failure) when the program imports no such
// function or imports it twice.
void** FindImportSlot(const char* name);

// Declares the import slot of a Windows function. Its address is read once at
// start-up, apart from any test, so that the program imports the function even
// where no code of it calls it (read inside a test, the compiler could keep
// that value for calls made after the swap).
#define KIT_IMPORT_SLOT(name)                                                                      \
    [[maybe_unused]] static decltype(&::name) volatile kitImported_##name = &::name;               \
    [[maybe_unused]] inline decltype(&::name)* KitImportSlot_##name() {                            \
        return reinterpret_cast<decltype(&::name)*>(FindImportSlot(#name));                        \
    }
#define KIT_SLOT(name) KitImportSlot_##name()

template <typename Fn> class ImportSwap {
  public:
    ImportSwap(Fn* slot, Fn replacement) : slot_(slot), original_(slot ? *slot : nullptr) {
        Write(replacement);
    }
    ~ImportSwap() { Write(original_); }
    ImportSwap(const ImportSwap&) = delete;
    ImportSwap& operator=(const ImportSwap&) = delete;

    // The function that was in the slot, to pass calls through.
    Fn original() const { return original_; }

  private:
    void Write(Fn value) {
        if (slot_ == nullptr)
            return;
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
