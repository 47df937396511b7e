// What FailInjector must fail as the table says: a few calls of functions of
// each kind of failure return, each outcome sent to the debugger output as
// "<function> <call>: ok" or "<function> <call>: failed <result> <last error>".
// The last error is set to 1234 before each call, so a function that leaves
// it shows 1234. Ends with code 7.
#include <windows.h>

#include <cwchar>

namespace {

void Say(const wchar_t* function, int call, bool failed, unsigned long long result) {
    const DWORD error = GetLastError();
    wchar_t line[128];
    if (failed)
        swprintf(line, 128, L"%ls %d: failed 0x%llX %lu\n", function, call, result,
                 static_cast<unsigned long>(error));
    else
        swprintf(line, 128, L"%ls %d: ok\n", function, call);
    OutputDebugStringW(line);
}

// Reads the function's slot on each call: a loop could load it once.
__attribute__((noinline)) HRESULT InitializeCom() {
    return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

} // namespace

int wmain() {
    for (int call = 1; call <= 3; ++call) {
        SetLastError(1234);
        const DWORD attributes = GetFileAttributesW(L"C:\\windows");
        Say(L"GetFileAttributesW", call, attributes == INVALID_FILE_ATTRIBUTES, attributes);
    }
    for (int call = 1; call <= 2; ++call) {
        SetLastError(1234);
        HANDLE file = CreateFileW(L"C:\\windows\\win.ini", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        // Only the full-width value is a failed open.
        Say(L"CreateFileW", call, file == INVALID_HANDLE_VALUE, 0);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    for (int call = 1; call <= 2; ++call) {
        SetLastError(1234);
        HKEY key = nullptr;
        const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &key);
        Say(L"RegOpenKeyExW", call, status != ERROR_SUCCESS, static_cast<unsigned long>(status));
        if (status == ERROR_SUCCESS)
            RegCloseKey(key);
    }
    // ole32 is loaded on the first call (tests/harness/CMakeLists.txt).
    for (int call = 1; call <= 2; ++call) {
        SetLastError(1234);
        const HRESULT initialised = InitializeCom();
        Say(L"CoInitializeEx", call, FAILED(initialised), static_cast<unsigned long>(initialised));
        if (SUCCEEDED(initialised))
            CoUninitialize();
    }
    return 7;
}
