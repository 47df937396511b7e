// Setup loads the libraries that not every run needs on the first call of one
// of their functions, from the system folder, and a call that cannot reach its
// function fails as the function fails. This program loads psapi, ole32,
// oleaut32 and msi the same way (tests/setup/CMakeLists.txt); ctest runs each test in
// a process of its own, so no earlier test has loaded a library.
#include "setup/DelayedImports.h"
#include "tests/support/ImportSlot.h"
#include "tests/support/ProgramRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <msi.h>

#include <objbase.h>
#include <oleauto.h>
#include <psapi.h>

#include <algorithm>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

KIT_IMPORT_SLOT(LoadLibraryW);
KIT_IMPORT_SLOT(GetProcAddress);
KIT_IMPORT_SLOT(EnumProcesses);

namespace {

using testing::Contains;

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

std::wstring SystemLibrary(const wchar_t* name) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return Lower(std::wstring(system) + L"\\" + name);
}

std::vector<DWORD> ListedProcesses() {
    std::vector<DWORD> ids(1024);
    DWORD bytes = 0;
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes))
        return {};
    ids.resize(bytes / sizeof(DWORD));
    return ids;
}

TEST(DelayedImportsTest, LoadsTheLibraryFromTheSystemFolderOnTheFirstCall) {
    ASSERT_EQ(nullptr, GetModuleHandleW(L"psapi.dll"));
    EXPECT_THAT(ListedProcesses(), Contains(GetCurrentProcessId()));
    const HMODULE psapi = GetModuleHandleW(L"psapi.dll");
    ASSERT_NE(nullptr, psapi);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(psapi, path, MAX_PATH);
    EXPECT_EQ(SystemLibrary(L"psapi.dll"), Lower(path));
}

std::vector<std::wstring> g_asked;

HMODULE WINAPI NoLibrary(const wchar_t* path) {
    g_asked.push_back(Lower(path));
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC WINAPI NoFunction(HMODULE, const char*) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

// A call of each kind of result (a 32-bit build also checks that each leaves
// the stack as the function would): the calls fail and leave the error of the
// failed load or look-up; none of them is written to.
void ExpectEachKindOfCallFails(DWORD error) {
    DWORD ids[4] = {};
    DWORD bytes = 0;
    SetLastError(0);
    EXPECT_FALSE(EnumProcesses(ids, sizeof(ids), &bytes));
    EXPECT_EQ(error, GetLastError());
    EXPECT_EQ(0u, bytes);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
              CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    IUnknown* object = nullptr;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
              CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IUnknown, reinterpret_cast<void**>(&object)));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(nullptr, SysAllocString(L"text"));
    // Its result is an error code: 0 would pass any file for a package.
    EXPECT_EQ(error, MsiVerifyPackageW(L"C:\\no such package.msi"));
}

TEST(DelayedImportsTest, ACallWhoseLibraryCannotBeLoadedFailsAsTheFunctionFails) {
    {
        ImportSwap load(KIT_SLOT(LoadLibraryW), NoLibrary);
        ExpectEachKindOfCallFails(ERROR_MOD_NOT_FOUND);
    }
    // Only from the system folder, and asked again on every call until loaded.
    EXPECT_EQ(
        (std::vector<std::wstring>{SystemLibrary(L"psapi.dll"), SystemLibrary(L"ole32.dll"),
                                   SystemLibrary(L"ole32.dll"), SystemLibrary(L"oleaut32.dll"),
                                   SystemLibrary(L"msi.dll")}),
        g_asked);
    // Nothing of the failure stays: the next call loads the library.
    EXPECT_THAT(ListedProcesses(), Contains(GetCurrentProcessId()));
}

TEST(DelayedImportsTest, ACallOfAFunctionThatCannotBeFoundFailsAsTheFunctionFails) {
    {
        ImportSwap lookUp(KIT_SLOT(GetProcAddress), NoFunction);
        ExpectEachKindOfCallFails(ERROR_PROC_NOT_FOUND);
    }
    EXPECT_THAT(ListedProcesses(), Contains(GetCurrentProcessId()));
}

BOOL WINAPI OnlyProcess42(DWORD* ids, DWORD, DWORD* bytes) {
    ids[0] = 42;
    *bytes = sizeof(DWORD);
    return TRUE;
}

TEST(DelayedImportsTest, ATestSwapsADelayedFunctionLikeAnImportedOne) {
    {
        ImportSwap swap(KIT_SLOT(EnumProcesses), OnlyProcess42);
        EXPECT_EQ(std::vector<DWORD>{42}, ListedProcesses());
        EXPECT_EQ(nullptr, GetModuleHandleW(L"psapi.dll"));
    }
    EXPECT_THAT(ListedProcesses(), Contains(GetCurrentProcessId()));
}

TEST(DelayedImportsTest,
     SetupLoadsCOMTheProcessListAndMsiOnFirstCallAndEachFunctionHasItsStandInAndLoader) {
    // Mapped as an image, not run: its tables lie at their addresses.
    const HMODULE setup = LoadLibraryExW(DistProgram(L"Setup.exe").c_str(), nullptr,
                                         LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, setup) << GetLastError();
    const std::set<std::string> delayedLibraries = {"msi.dll", "ole32.dll", "oleaut32.dll",
                                                    "psapi.dll"};
    std::set<std::string> delayed;
    for (const ImportedFunction& function : ImportedFunctions(setup)) {
        std::string library = function.library;
        std::transform(library.begin(), library.end(), library.begin(),
                       [](char c) { return static_cast<char>(std::tolower(c)); });
        if (!function.delayed) {
            EXPECT_EQ(0u, delayedLibraries.count(library)) << function.name << " of " << library;
            continue;
        }
        delayed.insert(library);
        EXPECT_NE(nullptr, FailingStandIn(function.name.c_str())) << function.name;
        // As built: the slot leads to the library's loader, not to address zero.
        EXPECT_NE(nullptr, *function.slot) << function.name;
    }
    EXPECT_EQ(delayedLibraries, delayed);
    FreeLibrary(setup);
}

} // namespace
