#include "tests/support/WindowsRealPaths.h"

#include "tests/support/ImportSlot.h"

#include <windows.h>

#include <cwchar>

KIT_IMPORT_SLOT(GetProcAddress);
KIT_IMPORT_SLOT(QueryDosDeviceW);

namespace {

using FinalPathOf = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

const wchar_t kLongPrefix[] = L"\\\\?\\";

std::vector<std::pair<std::wstring, std::wstring>> g_mapped;
std::vector<std::pair<std::wstring, std::wstring>> g_drives;
decltype(&::QueryDosDeviceW) g_dosDevice;
bool g_none;
decltype(&::GetProcAddress) g_lookup;
FinalPathOf g_finalPathOf;

DWORD WINAPI FinalPath(HANDLE object, LPWSTR path, DWORD capacity, DWORD flags) {
    wchar_t real[2048];
    const DWORD length = g_finalPathOf(object, real, 2048, flags);
    if (length == 0 || length >= 2048)
        return g_finalPathOf(object, path, capacity, flags);
    std::wstring told = real;
    const size_t prefix = wcslen(kLongPrefix);
    for (const auto& [wine, windows] : g_mapped)
        if (told.size() >= prefix + wine.size() &&
            _wcsnicmp(told.c_str() + prefix, wine.c_str(), wine.size()) == 0) {
            told = kLongPrefix + windows + told.substr(prefix + wine.size());
            break;
        }
    if (told.size() >= capacity)
        return static_cast<DWORD>(told.size() + 1);
    wcscpy(path, told.c_str());
    return static_cast<DWORD>(told.size());
}

FARPROC WINAPI Lookup(HMODULE module, LPCSTR name) {
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 &&
        strcmp(name, "GetFinalPathNameByHandleW") == 0) {
        if (g_none) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        g_finalPathOf =
            reinterpret_cast<FinalPathOf>(reinterpret_cast<void*>(g_lookup(module, name)));
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(FinalPath));
    }
    return g_lookup(module, name);
}

DWORD WINAPI DosDevice(LPCWSTR name, LPWSTR target, DWORD capacity) {
    for (const auto& [drive, told] : g_drives)
        if (name != nullptr && _wcsicmp(name, drive.c_str()) == 0) {
            if (told.size() + 2 > capacity) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            wcscpy(target, told.c_str());
            target[told.size() + 1] = L'\0';
            return static_cast<DWORD>(told.size() + 2);
        }
    return g_dosDevice(name, target, capacity);
}

ImportSwap<decltype(&::GetProcAddress)>* g_swap;
ImportSwap<decltype(&::QueryDosDeviceW)>* g_dosSwap;

} // namespace

WindowsRealPaths::WindowsRealPaths() {
    g_mapped.clear();
    g_none = false;
    g_swap = new ImportSwap<decltype(&::GetProcAddress)>(KIT_SLOT(GetProcAddress), Lookup);
    g_lookup = g_swap->original();
    g_drives.clear();
    g_dosSwap = new ImportSwap<decltype(&::QueryDosDeviceW)>(KIT_SLOT(QueryDosDeviceW), DosDevice);
    g_dosDevice = g_dosSwap->original();
}

WindowsRealPaths::~WindowsRealPaths() {
    delete g_dosSwap;
    g_dosSwap = nullptr;
    delete g_swap;
    g_swap = nullptr;
}

void WindowsRealPaths::Map(const std::wstring& wine, const std::wstring& windows) {
    g_mapped.emplace_back(wine, windows);
}

void WindowsRealPaths::MapDrive(const std::wstring& drive, const std::wstring& target) {
    g_drives.emplace_back(drive, target);
}

void WindowsRealPaths::TellNone() {
    g_none = true;
}
