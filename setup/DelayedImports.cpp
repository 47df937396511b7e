#include "setup/DelayedImports.h"

#include "common/BoundedFormat.h"

#include <delayimp.h>
#include <objbase.h>
#include <oleauto.h>
#include <psapi.h>

#include <cstring>
#include <type_traits>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

template <typename Result> Result Failure() {
    if constexpr (std::is_same_v<Result, HRESULT>)
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    else if constexpr (!std::is_void_v<Result>)
        return Result{};
}

// Same calling convention and arguments as the function it stands for, so
// that a 32-bit caller's stack is left as the function would leave it.
template <typename Result, typename... Arguments> Result WINAPI Fail(Arguments...) {
    return Failure<Result>();
}

template <typename Result, typename... Arguments>
FARPROC StandInFor(Result(WINAPI*)(Arguments...)) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&Fail<Result, Arguments...>));
}

struct StandIn {
    const char* name;
    FARPROC function;
};

#define KIT_STAND_IN(name)                                                                         \
    { #name, StandInFor(static_cast <decltype(&::name)>(nullptr)) }
// Every function of the delayed libraries that Setup calls (a test checks
// Setup's delay-import table against this list).
const StandIn kStandIns[] = {
    KIT_STAND_IN(CoCreateInstance),   KIT_STAND_IN(CoInitialize),
    KIT_STAND_IN(CoInitializeEx),     KIT_STAND_IN(CoInitializeSecurity),
    KIT_STAND_IN(CoUninitialize),     KIT_STAND_IN(SysAllocString),
    KIT_STAND_IN(SysAllocStringLen),  KIT_STAND_IN(SysFreeString),
    KIT_STAND_IN(VariantClear),       KIT_STAND_IN(VariantInit),
    KIT_STAND_IN(EnumProcessModules), KIT_STAND_IN(EnumProcesses),
    KIT_STAND_IN(GetModuleBaseNameW),
};
#undef KIT_STAND_IN

template <typename T> T* InImage(DWORD rva) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(&__ImageBase) + rva);
}

// The library's module, loaded by its full path in the system folder on first
// use and kept in the descriptor's module handle.
HMODULE LibraryOf(const ImgDelayDescr& library) {
    HMODULE* loaded = InImage<HMODULE>(library.rvaHmod);
    if (*loaded != nullptr)
        return *loaded;
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    wchar_t path[MAX_PATH] = {};
    if (!FormatBounded(path, MAX_PATH, L"%s\\%hs", system, InImage<const char>(library.rvaDLLName)))
        return nullptr;
    HMODULE module = LoadLibraryW(path);
    if (module != nullptr)
        InterlockedExchangePointer(reinterpret_cast<void**>(loaded), module);
    return module;
}

} // namespace

FARPROC FailingStandIn(const char* name) {
    for (const StandIn& standIn : kStandIns)
        if (std::strcmp(standIn.name, name) == 0)
            return standIn.function;
    return nullptr;
}

// Called by the delay-import libraries' code with the library's descriptor and
// the slot of the function called; returns the function to go on to.
extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr library, FARPROC* slot) {
    const size_t index = static_cast<size_t>(slot - InImage<FARPROC>(library->rvaIAT));
    const IMAGE_THUNK_DATA& entry = InImage<IMAGE_THUNK_DATA>(library->rvaINT)[index];
    const char* name =
        InImage<IMAGE_IMPORT_BY_NAME>(static_cast<DWORD>(entry.u1.AddressOfData))->Name;
    HMODULE module = LibraryOf(*library);
    FARPROC function = module != nullptr ? GetProcAddress(module, name) : nullptr;
    return function != nullptr ? function : FailingStandIn(name);
}
