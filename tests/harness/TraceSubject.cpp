// Does one of the things TraceRun must show as it happened, chosen by its
// first argument:
//   accented      sends "café\n" (a character outside ASCII that every ANSI
//                 code page of Western Europe has)
//   long N        sends N characters without a line break through the ANSI
//                 path, "0123456789" over and over
//   wide N        sends N characters (Cyrillic, Chinese and a character
//                 outside the Basic Multilingual Plane, over and over) the way
//                 Windows 10 sends a string of OutputDebugStringW: as the
//                 exception that debuggers waiting with WaitForDebugEventEx
//                 receive whole; where no debugger takes it, it is dropped
//   break         calls DebugBreak() and then exits with 7
//   wait          waits for ever
//   hold          sends "holding\n" and waits for ever
//   crlf          sends "sent with CRLF\r\n"
//   command-line  sends its whole command line and a line break
//   exit MS CODE  sleeps MS milliseconds and exits with CODE; with 99 at once
//                 when it runs under a debugger
//   start MS CODE starts "TraceSubject exit MS CODE" and exits with 0 at once
//   wait-then-start FIRST SECOND
//                 starts "exit 0 FIRST" and waits for it, then starts
//                 "exit 1500 SECOND" and exits with 0 at once
//   waits MS CODE starts "exit MS CODE", waits for it and exits with 0
//   start-waiting MS CODE
//                 starts "waits MS CODE" and exits with 0 at once
#include <windows.h>

#include <string>

namespace {

// The exception that carries a wide debug string: its length with the NUL,
// the string, then the length and address of its ANSI form.
const DWORD kWideDebugString = 0x4001000A;

LONG CALLBACK DropWideDebugString(EXCEPTION_POINTERS* exception) {
    return exception->ExceptionRecord->ExceptionCode == kWideDebugString
               ? EXCEPTION_CONTINUE_EXECUTION
               : EXCEPTION_CONTINUE_SEARCH;
}

// Starts this program again with the arguments; returns its process handle.
HANDLE StartItself(const std::wstring& arguments) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(path) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        ExitProcess(98);
    CloseHandle(started.hThread);
    return started.hProcess;
}

std::wstring Repeated(const std::wstring& pattern, size_t length) {
    std::wstring text;
    while (text.size() < length)
        text += pattern;
    text.resize(length);
    return text;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring what = argc > 1 ? argv[1] : L"";
    const size_t count = argc > 2 ? wcstoul(argv[2], nullptr, 10) : 0;
    if (what == L"accented") {
        OutputDebugStringW(L"caf\u00e9\n");
    } else if (what == L"long") {
        std::string text(count, '\0');
        for (size_t i = 0; i < count; ++i)
            text[i] = static_cast<char>('0' + i % 10);
        OutputDebugStringA(text.c_str());
    } else if (what == L"wide") {
        AddVectoredExceptionHandler(1, DropWideDebugString);
        std::wstring text = Repeated(L"\u0416\u4e2d\U0001F50C", count);
        std::string ansi(count, '?');
        ULONG_PTR arguments[4] = {text.size() + 1, reinterpret_cast<ULONG_PTR>(text.c_str()),
                                  ansi.size() + 1, reinterpret_cast<ULONG_PTR>(ansi.c_str())};
        RaiseException(kWideDebugString, 0, 4, arguments);
    } else if (what == L"break") {
        DebugBreak();
        return 7;
    } else if (what == L"wait") {
        Sleep(INFINITE);
    } else if (what == L"hold") {
        OutputDebugStringW(L"holding\n");
        Sleep(INFINITE);
    } else if (what == L"command-line") {
        // The command line as it reached the program, whole.
        OutputDebugStringW((std::wstring(GetCommandLineW()) + L"\n").c_str());
    } else if (what == L"crlf") {
        OutputDebugStringW(L"sent with CRLF\r\n");
    } else if (what == L"exit") {
        if (IsDebuggerPresent())
            return 99;
        Sleep(static_cast<DWORD>(count));
        return argc > 3 ? static_cast<int>(wcstoul(argv[3], nullptr, 10)) : 0;
    } else if (what == L"start") {
        CloseHandle(StartItself(L"exit " + std::wstring(argv[2]) + L" " + argv[3]));
    } else if (what == L"wait-then-start") {
        HANDLE first = StartItself(L"exit 0 " + std::wstring(argv[2]));
        WaitForSingleObject(first, INFINITE);
        CloseHandle(first);
        CloseHandle(StartItself(L"exit 1500 " + std::wstring(argv[3])));
    } else if (what == L"waits") {
        HANDLE child = StartItself(L"exit " + std::wstring(argv[2]) + L" " + argv[3]);
        WaitForSingleObject(child, INFINITE);
        CloseHandle(child);
    } else if (what == L"start-waiting") {
        CloseHandle(StartItself(L"waits " + std::wstring(argv[2]) + L" " + argv[3]));
    }
    return 0;
}
