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
    } else if (what == L"crlf") {
        OutputDebugStringW(L"sent with CRLF\r\n");
    }
    return 0;
}
