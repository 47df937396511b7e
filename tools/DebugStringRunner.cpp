#include "tools/DebugStringRunner.h"

#include "common/Scoped.h"

#include <vector>

namespace {

// Reads one debug string out of the debuggee. ANSI strings are widened with
// the system code page; the length the system gives counts the terminator.
std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    const size_t unit = info.fUnicode ? sizeof(wchar_t) : sizeof(char);
    std::vector<char> bytes(static_cast<size_t>(info.nDebugStringLength) * unit + sizeof(wchar_t));
    SIZE_T read = 0;
    ReadProcessMemory(process, info.lpDebugStringData, bytes.data(),
                      static_cast<SIZE_T>(info.nDebugStringLength) * unit, &read);
    if (info.fUnicode) {
        const wchar_t* text = reinterpret_cast<const wchar_t*>(bytes.data());
        return std::wstring(text, wcsnlen(text, read / sizeof(wchar_t)));
    }
    int length = static_cast<int>(strnlen(bytes.data(), read));
    std::wstring text(static_cast<size_t>(length), L'\0');
    int converted = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, text.data(), length);
    text.resize(static_cast<size_t>(converted > 0 ? converted : 0));
    return text;
}

} // namespace

DebugRunResult RunWithDebugStrings(const DebugRunOptions& options,
                                   const std::function<void(const std::wstring&)>& onLine) {
    DebugRunResult result;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (options.showCommand >= 0) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(options.showCommand);
    }
    std::wstring commandLine = options.commandLine; // CreateProcessW may write to it
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                        DEBUG_ONLY_THIS_PROCESS, nullptr,
                        options.workingFolder.empty() ? nullptr : options.workingFolder.c_str(),
                        &startup, &started)) {
        result.error = GetLastError();
        return result;
    }
    result.started = true;
    result.processId = started.dwProcessId;
    ScopedHandle process(started.hProcess);
    ScopedHandle thread(started.hThread);

    const ULONGLONG deadline =
        options.timeoutMs == INFINITE ? 0 : GetTickCount64() + options.timeoutMs;
    for (;;) {
        DWORD wait = INFINITE;
        if (deadline != 0) {
            ULONGLONG now = GetTickCount64();
            wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, wait)) {
            if (!result.timedOut) {
                // Time is up: end the program and collect its exit event.
                result.timedOut = true;
                TerminateProcess(process.get(), 1);
            }
            if (!WaitForDebugEvent(&event, 5000))
                break;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            ScopedHandle(event.u.CreateProcessInfo.hFile).reset();
            break;
        case LOAD_DLL_DEBUG_EVENT:
            ScopedHandle(event.u.LoadDll.hFile).reset();
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            onLine(ReadDebugString(process.get(), event.u.DebugString));
            break;
        case EXCEPTION_DEBUG_EVENT:
            // The program's own handlers decide; the first breakpoint is ours.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        default:
            break;
        }
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            result.exitCode = event.u.ExitProcess.dwExitCode;
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    return result;
}
