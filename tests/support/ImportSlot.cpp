#include "tests/support/ImportSlot.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

template <typename T> T* At(BYTE* base, DWORD rva) {
    // An RVA is an offset from the base only in an image laid out by sections, not in a file read
    // flat into memory.
    return reinterpret_cast<T*>(base + rva);
}

// The functions of one library: its name table lies beside its slots, entry
// for entry.
void AddLibrary(BYTE* base, const char* library, DWORD namesRva, DWORD slotsRva, bool delayed,
                std::vector<ImportedFunction>& functions) {
    const auto* names = At<const IMAGE_THUNK_DATA>(base, namesRva);
    auto* slots = At<IMAGE_THUNK_DATA>(base, slotsRva);
    // A zero entry ends the name table. Names and slots advance together even past a skipped
    // ordinal, or later names would pair with the wrong slots.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        // An ordinal entry holds a number instead of an RVA, so it must be ruled out before the
        // entry is followed as an address.
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
            continue;
        const auto* entry =
            At<const IMAGE_IMPORT_BY_NAME>(base, static_cast<DWORD>(names->u1.AddressOfData));
        functions.push_back({library, reinterpret_cast<const char*>(entry->Name),
                             reinterpret_cast<void**>(&slots->u1.Function), delayed});
    }
}

} // namespace

std::vector<ImportedFunction> ImportedFunctions(HMODULE image) {
    // A module mapped as an image resource has its flags in the low bits.
    BYTE* base = reinterpret_cast<BYTE*>(reinterpret_cast<ULONG_PTR>(image) & ~ULONG_PTR{3});
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = At<const IMAGE_NT_HEADERS>(base, static_cast<DWORD>(dos->e_lfanew));
    const IMAGE_DATA_DIRECTORY* directories = nt->OptionalHeader.DataDirectory;
    std::vector<ImportedFunction> functions;
    if (directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress != 0)
        for (const auto* library = At<const IMAGE_IMPORT_DESCRIPTOR>(
                 base, directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
             library->Name != 0; ++library)
            AddLibrary(base, At<const char>(base, library->Name),
                       library->OriginalFirstThunk ? library->OriginalFirstThunk
                                                   : library->FirstThunk,
                       library->FirstThunk, false, functions);
    // The delay-import descriptors up to the all-zero one that closes them,
    // and never past the directory's size.
    const IMAGE_DATA_DIRECTORY& delayed = directories[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    const auto* library = At<const IMAGE_DELAYLOAD_DESCRIPTOR>(base, delayed.VirtualAddress);
    // The size bounds the walk: 64 bytes of 32-byte descriptors allow indexes 0 and 1. A zero
    // directory address stops it before library is read.
    for (size_t i = 0;
         delayed.VirtualAddress != 0 && i < delayed.Size / sizeof(IMAGE_DELAYLOAD_DESCRIPTOR) &&
         library[i].DllNameRVA != 0;
         ++i)
        AddLibrary(base, At<const char>(base, library[i].DllNameRVA), library[i].ImportNameTableRVA,
                   library[i].ImportAddressTableRVA, true, functions);
    return functions;
}

void** FindImportSlot(const char* name) {
    void** found = nullptr;
    int matches = 0;
    for (const ImportedFunction& function : ImportedFunctions(GetModuleHandleW(nullptr)))
        if (function.name == name) {
            found = function.slot;
            ++matches;
        }
    // Two matches are refused like none, since swapping one slot would leave calls through the
    // other unchanged.
    if (matches != 1) {
        ADD_FAILURE() << "the program imports " << name << " " << matches << " times";
        return nullptr;
    }
    return found;
}
