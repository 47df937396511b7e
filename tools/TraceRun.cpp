// TraceRun: runs Setup or Launcher (or any program) and prints the lines it
// sends to the debugger output, since the programs write nothing else.
//
//   TraceRun.exe [/show:N] program [arguments...]
//
// The rest of the command line, from the program on, is the program's own
// command line, quoting as written. Each line is printed as received; a line
// break is added only after a line that has none. TraceRun exits with the
// program's exit code.
#include "appframe/CommandTail.h"
#include "common/BoundedFormat.h"
#include "tools/DebugStringRunner.h"

#include <cwchar>
#include <string>

namespace {

const wchar_t kUsage[] = L"usage: TraceRun.exe [/show:N] program [arguments...]\n";
const wchar_t kStartFailed[] = L"TraceRun: cannot start the program, error %lu\n";
const wchar_t kShowOption[] = L"/show:";

void Print(const std::wstring& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

} // namespace

int wmain() {
    DebugRunOptions options;
    const wchar_t* rest = CommandLineTail(GetCommandLineW());
    const size_t optionLength = wcslen(kShowOption);
    if (_wcsnicmp(rest, kShowOption, optionLength) == 0) {
        options.showCommand = static_cast<int>(wcstol(rest + optionLength, nullptr, 10));
        rest = CommandLineTail(rest);
    }
    if (*rest == L'\0') {
        Print(kUsage);
        return 2;
    }
    options.commandLine = rest;
    DebugRunResult result = RunWithDebugStrings(options, [](const std::wstring& line) {
        Print(line.empty() || line.back() != L'\n' ? line + L'\n' : line);
    });
    if (!result.started) {
        wchar_t message[128] = {};
        FormatBounded(message, 128, kStartFailed, result.error);
        Print(message);
        return 2;
    }
    return static_cast<int>(result.exitCode);
}
