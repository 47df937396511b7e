#include "setup/DelayedImports.h"

#include "common/BoundedFormat.h"

#include <delayimp.h>
#include <msi.h>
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

// A function whose result is an error code, where 0 means success, fails
// with the error of the failed load or look-up.
template <typename Result, typename... Arguments> Result WINAPI FailWithError(Arguments...) {
    const DWORD error = GetLastError();
    return static_cast<Result>(error != ERROR_SUCCESS ? error : ERROR_MOD_NOT_FOUND);
}

template <bool errorResult, typename Result, typename... Arguments>
FARPROC StandInFor(Result(WINAPI*)(Arguments...)) {
    if constexpr (errorResult)
        return reinterpret_cast<FARPROC>(
            reinterpret_cast<void*>(&FailWithError<Result, Arguments...>));
    else
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&Fail<Result, Arguments...>));
}

struct StandIn {
    const char* name;
    FARPROC function;
};

// Every function of the delayed libraries that Setup calls, with the bytes its
// arguments take on a 32-bit stack (the end of its 32-bit name, Name@bytes).
// A test checks Setup's delay-import table against this list.
#define KIT_DELAYED_FUNCTIONS(X)                                                                   \
    X(CoCreateInstance, 20)                                                                        \
    X(CoInitialize, 4)                                                                             \
    X(CoInitializeEx, 8)                                                                           \
    X(CoInitializeSecurity, 36)                                                                    \
    X(CoTaskMemFree, 4)                                                                            \
    X(CoUninitialize, 0)                                                                           \
    X(SysAllocString, 4)                                                                           \
    X(SysAllocStringLen, 8)                                                                        \
    X(SysFreeString, 4)                                                                            \
    X(VariantClear, 4)                                                                             \
    X(VariantInit, 4)                                                                              \
    X(EnumProcessModules, 16)                                                                      \
    X(EnumProcesses, 12)                                                                           \
    X(GetModuleBaseNameW, 16)                                                                      \
    X(MsiVerifyPackageW, 4)
// Those of them whose result is an error code.
#define KIT_DELAYED_ERROR_RESULTS(X) X(MsiVerifyPackageW)

constexpr bool SameName(const char* one, const char* other) {
    while (*one != '\0' && *one == *other) {
        ++one;
        ++other;
    }
    return *one == *other;
}

#define KIT_ERROR_RESULT(name) || SameName(#name, function)
constexpr bool HasErrorResult(const char* function) {
    return false KIT_DELAYED_ERROR_RESULTS(KIT_ERROR_RESULT);
}
#undef KIT_ERROR_RESULT

#define KIT_STAND_IN(name, bytes)                                                                  \
    {#name, StandInFor<HasErrorResult(#name)>(static_cast<decltype(&::name)>(nullptr))},
const StandIn kStandIns[] = {KIT_DELAYED_FUNCTIONS(KIT_STAND_IN)};
#undef KIT_STAND_IN

#if defined(__i386__)
// A delayed slot starts out holding the address of a small piece of the
// delay-import library, beside the function's name, that leads the call to
// __delayLoadHelper2. The calls go through the slots, so nothing names that
// piece, and the 32-bit linker then leaves it out and writes zero into the
// slot: the first call would jump to address zero. Naming each one keeps it.
#define KIT_NAME_LOADER_CALL(name, bytes) ".long _" #name "@" #bytes "\n\t"
asm(".section .rdata$kit_delayed_calls,\"dr\"\n\t" KIT_DELAYED_FUNCTIONS(
    KIT_NAME_LOADER_CALL) ".text");
#undef KIT_NAME_LOADER_CALL
#endif

// The all-zero descriptor that closes the delay-import directory, as the
// standard linkers write it: PE readers walk the descriptors up to it. The
// delay-import libraries put theirs in .text$2; the linker sorts this one
// right after them (cmake/set_delay_import_directory.sh checks that it does).
extern "C" const ImgDelayDescr kitDelayImportEnd
    __attribute__((section(".text$3"), aligned(4))) = {};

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
