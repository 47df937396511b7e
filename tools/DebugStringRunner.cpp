#include "tools/DebugStringRunner.h"

#include "common/Scoped.h"
#include "common/TickClock.h"

#include <tlhelp32.h>

#include <cstring>
#include <cwchar>

void DebugRunSink::Text(const wchar_t*, size_t, DebugTextEnd) {}
void DebugRunSink::Exception(DWORD, const void*, bool) {}
void DebugRunSink::AtEntryPoint(HANDLE, void*) {}
void DebugRunSink::Ended(HANDLE) {}
void DebugRunSink::ChildStarted(HANDLE, DWORD) {}
void DebugRunSink::ChildEnded(DWORD) {}

namespace {

// The longest command line CreateProcessW takes, with its NUL.
const size_t kCommandLineCapacity = 32768;
// The 32-bit loader's own breakpoint, seen by a 64-bit debugger of a 32-bit
// program after the 64-bit loader's one.
const DWORD kWow64Breakpoint = 0x4000001F;
// Debug strings are read a page at a time: a read that reaches into a page
// that is not there fails as a whole, even where the string ended before it.
const size_t kPageSize = 4096;
// How often a wait for debug events looks at the program, the clock and the
// request to stop.
const DWORD kWaitSlice = 100;
// The exit code the runner's termination gives the program: it tells that
// termination from the program's own end just before the limit.
const DWORD kTerminatedExitCode = ERROR_TIMEOUT;

using WaitForDebugEventFn = BOOL(WINAPI*)(LPDEBUG_EVENT, DWORD);

// Windows 10 and later pass strings sent by OutputDebugStringW on as they
// were sent only to a debugger that waits with WaitForDebugEventEx; others
// get them narrowed to the system code page. Older systems, and Wine, lack it.
WaitForDebugEventFn ChooseWaitForDebugEvent() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC wide = kernel ? GetProcAddress(kernel, "WaitForDebugEventEx") : nullptr;
    if (wide == nullptr)
        return WaitForDebugEvent;
    return reinterpret_cast<WaitForDebugEventFn>(reinterpret_cast<void (*)()>(wide));
}

bool IsHighSurrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

// Length of the ANSI text before its NUL in bytes[0, size); a lead byte of a
// double-byte character whose second byte lies in the next page is left out
// and counted in `incomplete`.
size_t AnsiLength(const char* bytes, size_t size, bool& terminated, size_t& incomplete) {
    size_t length = strnlen(bytes, size);
    terminated = length < size;
    incomplete = 0;
    if (!terminated) {
        size_t at = 0;
        while (at < length)
            at += IsDBCSLeadByte(static_cast<BYTE>(bytes[at])) ? 2 : 1;
        incomplete = at - length;
        length -= incomplete;
    }
    return length;
}

// Reads one debug string out of the program up to its NUL (the length that
// comes with it has 16 bits and wraps) and hands it on in pieces. ANSI
// strings are widened with the system code page, as they were narrowed by it.
void ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info, DebugRunSink& sink) {
    const bool wide = info.fUnicode != 0;
    char bytes[kPageSize + 1];   // a byte carried over from the page before, and a page
    wchar_t text[kPageSize + 2]; // a high surrogate held back from the piece before, and more
    size_t carried = 0;          // bytes at the start of `bytes`
    size_t held = 0;             // characters at the start of `text`
    size_t passed = 0;           // characters handed on
    const char* next = reinterpret_cast<const char*>(info.lpDebugStringData);
    for (;;) {
        const size_t room = kPageSize - reinterpret_cast<ULONG_PTR>(next) % kPageSize;
        SIZE_T read = 0;
        if (!ReadProcessMemory(process, next, bytes + carried, room, &read))
            read = 0;
        next += room;
        const size_t size = carried + read;
        bool terminated = false;
        size_t incomplete = 0; // bytes of a character that goes on in the next page
        size_t count = held;
        if (wide) {
            const size_t units = size / sizeof(wchar_t);
            memcpy(text + held, bytes, units * sizeof(wchar_t));
            const size_t length = wcsnlen(text + held, units);
            terminated = length < units;
            incomplete = terminated ? 0 : size % sizeof(wchar_t);
            count += length;
        } else {
            const size_t length = AnsiLength(bytes, size, terminated, incomplete);
            if (length > 0)
                count += static_cast<size_t>(
                    MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), text + held,
                                        static_cast<int>(kPageSize + 2 - held)));
        }
        // Memory that cannot be read ends the string.
        if (read == 0)
            terminated = true;
        const size_t hold = !terminated && count > 0 && IsHighSurrogate(text[count - 1]) ? 1 : 0;
        size_t length = count - hold;
        if (passed + length > kDebugStringLimit) {
            length = kDebugStringLimit - passed;
            if (length > 0 && IsHighSurrogate(text[length - 1]))
                --length;
            sink.Text(text, length, DebugTextEnd::Truncated);
            return;
        }
        if (length > 0 || terminated)
            sink.Text(text, length, terminated ? DebugTextEnd::Complete : DebugTextEnd::More);
        if (terminated)
            return;
        passed += length;
        text[0] = text[length];
        held = hold;
        memmove(bytes, bytes + size - incomplete, incomplete);
        carried = incomplete;
    }
}

// Whether the program ended by the runner's termination rather than by itself
// in the moment before it: a program that ends by itself keeps its code.
bool EndedByTermination(bool terminated, DWORD exitCode) {
    return terminated && exitCode == kTerminatedExitCode;
}

// A breakpoint on the program's first instruction: set when the process is
// created, taken out again when the program stops on it.
struct EntryStop {
    BYTE* address = nullptr;
    BYTE saved = 0;
    void* imageBase = nullptr;
};

bool WriteCodeByte(HANDLE process, BYTE* address, BYTE value) {
    DWORD old = 0;
    if (!VirtualProtectEx(process, address, 1, PAGE_EXECUTE_READWRITE, &old))
        return false;
    const bool written = WriteProcessMemory(process, address, &value, 1, nullptr) != 0;
    VirtualProtectEx(process, address, 1, old, &old);
    FlushInstructionCache(process, address, 1);
    return written;
}

void ArmEntryStop(HANDLE process, void* entry, EntryStop& stop) {
    BYTE* address = static_cast<BYTE*>(entry);
    if (address != nullptr && ReadProcessMemory(process, address, &stop.saved, 1, nullptr) &&
        WriteCodeByte(process, address, 0xCC))
        stop.address = address;
}

// Whether the breakpoint is the armed entry stop. Under an emulator (qemu-user
// runs 32-bit programs on processors without 32-bit code) Wine reports the
// breakpoint at the address after the instruction rather than at it.
bool IsEntryStop(const EXCEPTION_RECORD& record, const EntryStop& stop) {
    const BYTE* at = static_cast<const BYTE*>(record.ExceptionAddress);
    return stop.address != nullptr && (at == stop.address || at == stop.address + 1);
}

// Puts the instruction back and the thread on it again.
void DisarmEntryStop(HANDLE process, HANDLE thread, EntryStop& stop) {
    WriteCodeByte(process, stop.address, stop.saved);
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (GetThreadContext(thread, &context)) {
#ifdef _WIN64
        context.Rip = reinterpret_cast<DWORD64>(stop.address);
#else
        context.Eip = reinterpret_cast<DWORD>(stop.address);
#endif
        SetThreadContext(thread, &context);
    }
    stop.address = nullptr;
}

// An event of a process the program started. Its creation is reported and the
// process let go of while its first thread still waits for the event to be
// continued: no breakpoint of its loader or exception of its own ever comes
// to this debugger, and the processes it starts are no debuggee's. The handles
// of the event stay the system's, which closes them on the let-go.
void LetGoOfChild(const DEBUG_EVENT& event, DebugRunSink& sink) {
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
        ScopedHandle(event.u.CreateProcessInfo.hFile).reset();
        sink.ChildStarted(event.u.CreateProcessInfo.hProcess, event.dwProcessId);
    } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
        ScopedHandle(event.u.LoadDll.hFile).reset();
    }
    if (DebugActiveProcessStop(event.dwProcessId))
        return;
    // Still a debuggee, it would wait for this debugger at each event, and
    // for ever once the runner has returned: it is ended instead, with the
    // reason as its code.
    const DWORD error = GetLastError();
    if (event.dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT) {
        ScopedHandle child(OpenProcess(PROCESS_TERMINATE, FALSE, event.dwProcessId));
        TerminateProcess(child.get(), error);
        sink.ChildEnded(event.dwProcessId);
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
}

// Whether a process the program started has not had its creation reported
// yet: it is still this debugger's debuggee. Processes that name the program
// as their parent but are older than it had a parent of the same id before
// it. With `end`, each one found is ended instead.
bool HasChildToReport(HANDLE program, DWORD programId, bool end) {
    FILETIME programCreated{}, unused{};
    if (!GetProcessTimes(program, &programCreated, &unused, &unused, &unused))
        return false;
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    bool found = false;
    for (BOOL more = snapshot && Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != programId)
            continue;
        ScopedHandle child(
            OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        FILETIME created{};
        BOOL debugged = FALSE;
        if (!child || !GetProcessTimes(child.get(), &created, &unused, &unused, &unused) ||
            CompareFileTime(&created, &programCreated) < 0 ||
            !CheckRemoteDebuggerPresent(child.get(), &debugged) || !debugged)
            continue;
        if (end)
            TerminateProcess(child.get(), kTerminatedExitCode);
        else
            found = true;
    }
    return found;
}

} // namespace

DebugRunResult RunWithDebugStrings(const DebugRunOptions& options, DebugRunSink& sink) {
    DebugRunResult result;
    // CreateProcessW may write to the command line.
    wchar_t commandLine[kCommandLineCapacity];
    const size_t commandLength = wcslen(options.commandLine);
    if (commandLength >= kCommandLineCapacity) {
        result.error = ERROR_FILENAME_EXCED_RANGE;
        return result;
    }
    wmemcpy(commandLine, options.commandLine, commandLength + 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (options.showCommand >= 0) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(options.showCommand);
    }
    PROCESS_INFORMATION started{};
    const DWORD debugFlag = options.followChildren ? DEBUG_PROCESS : DEBUG_ONLY_THIS_PROCESS;
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, debugFlag, nullptr,
                        options.workingFolder, &startup, &started)) {
        result.error = GetLastError();
        return result;
    }
    result.started = true;
    result.processId = started.dwProcessId;
    ScopedHandle process(started.hProcess);
    ScopedHandle thread(started.hThread);
    // Before its first instruction, so before it can start anything.
    result.inJob = options.job != nullptr && AssignProcessToJobObject(options.job, process.get());

    // A debugger that ends, for whatever reason, leaves the program running.
    DebugSetProcessKillOnExit(FALSE);

    const WaitForDebugEventFn waitForDebugEvent = ChooseWaitForDebugEvent();
    const TickClock clock;
    bool loaderBreakpointSeen = false;
    bool wow64BreakpointSeen = false;
    bool processEnded = false;
    bool limitReached = false;
    bool terminationTook = false;
    bool exitReported = false; // the program's exit event has been handled
    EntryStop entryStop;
    for (;;) {
        if (options.stop != nullptr && *options.stop != 0) {
            DebugActiveProcessStop(started.dwProcessId);
            result.detached = true;
            return result;
        }
        if (!limitReached && clock.Passed(options.timeoutMs)) {
            limitReached = true;
            terminationTook =
                (result.inJob ? TerminateJobObject(options.job, kTerminatedExitCode)
                              : TerminateProcess(process.get(), kTerminatedExitCode)) != 0;
        }
        // Past the limit, a child still to be reported is ended: outside the
        // job nothing else would end it.
        if (exitReported && !HasChildToReport(process.get(), started.dwProcessId, limitReached))
            return result;
        DEBUG_EVENT event{};
        if (!waitForDebugEvent(&event, processEnded ? 0 : kWaitSlice)) {
            if (exitReported)
                continue;
            // Where debug events do not arrive (Wine's WoW64 mode) the program
            // ends without an exit event; a last look collects one that was
            // on its way.
            if (processEnded)
                break;
            processEnded = WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
            continue;
        }
        if (event.dwProcessId != started.dwProcessId) {
            LetGoOfChild(event, sink);
            continue;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            ScopedHandle(event.u.CreateProcessInfo.hFile).reset();
            entryStop.imageBase = event.u.CreateProcessInfo.lpBaseOfImage;
            if (options.stopAtEntry)
                ArmEntryStop(process.get(),
                             reinterpret_cast<void*>(event.u.CreateProcessInfo.lpStartAddress),
                             entryStop);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            ScopedHandle(event.u.LoadDll.hFile).reset();
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            ReadDebugString(process.get(), event.u.DebugString, sink);
            break;
        case EXCEPTION_DEBUG_EVENT: {
            // The loader stops once for its debugger (a 32-bit program under a
            // 64-bit debugger twice); every other exception is the program's
            // own, for its handlers to decide.
            const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
            if (record.ExceptionCode == EXCEPTION_BREAKPOINT && IsEntryStop(record, entryStop)) {
                DisarmEntryStop(process.get(), thread.get(), entryStop);
                sink.AtEntryPoint(process.get(), entryStop.imageBase);
                break;
            }
            if (record.ExceptionCode == EXCEPTION_BREAKPOINT && !loaderBreakpointSeen) {
                loaderBreakpointSeen = true;
                break;
            }
            if (record.ExceptionCode == kWow64Breakpoint && !wow64BreakpointSeen) {
                wow64BreakpointSeen = true;
                break;
            }
            const bool firstChance = event.u.Exception.dwFirstChance != 0;
            sink.Exception(record.ExceptionCode, record.ExceptionAddress, firstChance);
            if (!firstChance)
                result.crashed = true;
            status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT:
            result.exitCode = event.u.ExitProcess.dwExitCode;
            result.timedOut = EndedByTermination(terminationTook, result.exitCode);
            sink.Ended(process.get());
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
            if (!options.followChildren)
                return result;
            exitReported = true;
            continue;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    GetExitCodeProcess(process.get(), &result.exitCode);
    result.timedOut = EndedByTermination(terminationTook, result.exitCode);
    return result;
}
