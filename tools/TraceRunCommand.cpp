#include "tools/TraceRunCommand.h"

#include "appframe/CommandTail.h"
#include "common/BoundedFormat.h"
#include "common/Scoped.h"
#include "common/TickClock.h"
#include "tools/DebugStringRunner.h"
#include "tools/StartedProcesses.h"

#include <cwchar>

namespace {

const wchar_t kUsage[] =
    L"usage: TraceRun.exe [/show:N] [/timeout:SECONDS] [/wait] program [arguments...]\n";
const wchar_t kShowOption[] = L"/show:";
const wchar_t kTimeoutOption[] = L"/timeout:";
const wchar_t kWaitOption[] = L"/wait";
const wchar_t kHelpOption[] = L"/?";
const wchar_t kUnknownOption[] = L"TraceRun: unknown option %.*s\n";
const wchar_t kBadShow[] = L"TraceRun: %.*s: the window state is a number from 0 to %lu\n";
const wchar_t kBadTimeout[] =
    L"TraceRun: %.*s: the time limit is a whole number of seconds from 1 to %lu\n";
const wchar_t kStartFailed[] = L"TraceRun: cannot start %s, error %lu\n";
const wchar_t kNeedsElevation[] =
    L"TraceRun: the program asks for administrator rights; run TraceRun from an elevated "
    L"command prompt (Run as administrator)\n";
const wchar_t kOtherSize[] =
    L"TraceRun: the program is of the other size (32-bit or 64-bit) than this TraceRun, which "
    L"cannot follow it; use the TraceRun built for the program's size\n";
const wchar_t kFirstChance[] = L"TraceRun: exception 0x%08lX at 0x%p, first chance\n";
const wchar_t kCrashed[] = L"TraceRun: exception 0x%08lX at 0x%p, unhandled: the program crashed\n";
const wchar_t kTimedOut[] =
    L"TraceRun: the program was still running after %lu seconds and was ended\n";
const wchar_t kTruncated[] = L"\nTraceRun: the line went on past %lu characters; the rest is "
                             L"left out\n";

const wchar_t kWriteFailed[] = L"TraceRun: cannot write the trace (error %lu); stopped tracing and "
                               L"left the program running\n";
const wchar_t kStopped[] =
    L"TraceRun: %s: stopped tracing; the program goes on running without TraceRun\n";

// What /wait says about the processes the program started.
const wchar_t kChildStarted[] = L"TraceRun: started %s (PID %lu)\n";
const wchar_t kChildEnded[] = L"TraceRun: %s (PID %lu) ended with %lu\n";
const wchar_t kChildRunning[] = L"TraceRun: %s (PID %lu) is still running; not waited for\n";
const wchar_t kUnknownImage[] = L"a program of unknown name";
const wchar_t kNoInstallation[] =
    L"TraceRun: the program ended with %lu and started no process: no installation was opened\n";
const wchar_t kInstallationEnded[] = L"TraceRun: the installation ended with %lu\n";
const wchar_t kInstallationTimedOut[] =
    L"TraceRun: the installation was still running after %lu seconds and was ended\n";
const wchar_t kInstallationLeft[] =
    L"TraceRun: %s: stopped waiting; the installation goes on running without TraceRun\n";
const wchar_t kCannotWait[] = L"TraceRun: cannot wait for the installation (error %lu); it goes "
                              L"on running without TraceRun\n";

// The console's control events by their numbers, as a line names them.
const wchar_t* const kControlEvents[] = {
    L"Ctrl+C", L"Ctrl+Break", L"the console was closed", nullptr, nullptr, L"logoff", L"shutdown",
};
const wchar_t kOtherControlEvent[] = L"a console event";

// ERROR_ELEVATION_REQUIRED, which not every header has.
const DWORD kElevationRequired = 740;
// The largest time limit whose milliseconds stay below INFINITE.
const unsigned long kMaxTimeoutSeconds = (INFINITE - 1) / 1000;
// How much of an option a line about it shows.
const int kShownOptionLength = 64;
// How much of the program's name a line about it shows.
const size_t kShownNameLength = MAX_PATH;
// Characters written at a time.
const size_t kPrintChunk = 1024;
// How long a console event waits for the run to stop: below the five
// seconds after which the system ends a process that was closed or logged off.
const DWORD kStopWaitMs = 4000;
// How often the wait for the installation looks at the clock and the request to stop.
const DWORD kWaitSlice = 100;

// The run in progress, as a console event from another thread sees it.
struct RunState {
    volatile LONG started = 0;      // a program may have been started
    volatile LONG stop = 0;         // asks the runner to leave the program
    volatile LONG controlEvent = 0; // the console event that asked it, plus one
    ScopedHandle finished;          // set once TraceRunCommand has returned
    int exitCode = 0;               // what it returned
};
RunState g_run;

bool IsHighSurrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

// One of TraceRun's standard handles: a console gets characters as they are;
// a file or pipe gets UTF-8 with CRLF line ends, which every Notepad shows as
// lines. Reports every write that does not go through whole.
class Output {
  public:
    explicit Output(DWORD which) : handle_(GetStdHandle(which)) {
        DWORD mode = 0;
        console_ = GetConsoleMode(handle_, &mode) != 0;
    }

    bool Write(const wchar_t* text, size_t length) {
        while (length > 0) {
            size_t chunk = length < kPrintChunk ? length : kPrintChunk;
            // Both halves of a surrogate pair go into one write.
            if (chunk < length && IsHighSurrogate(text[chunk - 1]))
                --chunk;
            if (!(console_ ? WriteCharacters(text, chunk) : WriteBytes(text, chunk)))
                return false;
            text += chunk;
            length -= chunk;
        }
        return true;
    }

    DWORD error() const { return error_; }

  private:
    bool WriteCharacters(const wchar_t* text, size_t length) {
        DWORD written = 0;
        if (!WriteConsoleW(handle_, text, static_cast<DWORD>(length), &written, nullptr))
            return Failed(GetLastError());
        return written == length || Failed(ERROR_WRITE_FAULT);
    }

    bool WriteBytes(const wchar_t* text, size_t length) {
        wchar_t lines[kPrintChunk * 2];
        size_t count = 0;
        for (size_t i = 0; i < length; ++i) {
            // A line break the program wrote as CRLF stays as it is.
            if (text[i] == L'\n' && !afterReturn_)
                lines[count++] = L'\r';
            lines[count++] = text[i];
            afterReturn_ = text[i] == L'\r';
        }
        char bytes[sizeof(lines) / sizeof(lines[0]) * 3];
        const int size = WideCharToMultiByte(CP_UTF8, 0, lines, static_cast<int>(count), bytes,
                                             sizeof(bytes), nullptr, nullptr);
        if (size <= 0)
            return Failed(GetLastError());
        DWORD written = 0;
        if (!WriteFile(handle_, bytes, static_cast<DWORD>(size), &written, nullptr))
            return Failed(GetLastError());
        return written == static_cast<DWORD>(size) || Failed(ERROR_WRITE_FAULT);
    }

    bool Failed(DWORD error) {
        error_ = error;
        return false;
    }

    HANDLE handle_;
    bool console_ = false;
    bool afterReturn_ = false; // the last character written was a CR
    DWORD error_ = 0;
};

// TraceRun's standard output. The first write that fails is reported on the
// error output, ends the trace (the runner leaves the program) and makes
// TraceRun exit with kTraceRunWriteFailed; nothing is written after it.
class Trace {
  public:
    void Print(const wchar_t* text, size_t length) {
        if (failed_ || out_.Write(text, length))
            return;
        failed_ = true;
        InterlockedExchange(&g_run.stop, 1);
        wchar_t line[256];
        FormatBounded(line, 256, kWriteFailed, out_.error());
        // Where the error output cannot be written either, nothing can tell.
        Output(STD_ERROR_HANDLE).Write(line, wcslen(line));
    }

    void Print(const wchar_t* text) { Print(text, wcslen(text)); }

    void PrintFormatted(const wchar_t* format, ...) {
        wchar_t line[256];
        va_list args;
        va_start(args, format);
        FormatBoundedV(line, 256, format, args);
        va_end(args);
        Print(line);
    }

    bool failed() const { return failed_; }

  private:
    Output out_{STD_OUTPUT_HANDLE};
    bool failed_ = false;
};

const wchar_t* ImageName(const StartedProcess& process) {
    return process.name[0] != L'\0' ? process.name : kUnknownImage;
}

// Prints what the program sends, the exceptions it raises and, with /wait,
// each process it starts, which is kept in `started`.
class TracePrinter : public DebugRunSink {
  public:
    TracePrinter(Trace& trace, StartedProcesses& started) : trace_(trace), started_(started) {}

    void Text(const wchar_t* piece, size_t length, DebugTextEnd end) override {
        trace_.Print(piece, length);
        if (length > 0)
            endsLine_ = piece[length - 1] == L'\n';
        if (end == DebugTextEnd::More)
            return;
        if (end == DebugTextEnd::Truncated)
            trace_.PrintFormatted(kTruncated, static_cast<unsigned long>(kDebugStringLimit));
        else if (!endsLine_)
            trace_.Print(L"\n");
        endsLine_ = false;
    }

    void Exception(DWORD code, const void* address, bool firstChance) override {
        trace_.PrintFormatted(firstChance ? kFirstChance : kCrashed, code, address);
    }

    void ChildStarted(HANDLE process, DWORD processId) override {
        const StartedProcess& child = started_.Add(process, processId);
        trace_.PrintFormatted(kChildStarted, ImageName(child), processId);
    }

  private:
    Trace& trace_;
    StartedProcesses& started_;
    bool endsLine_ = false;
};

// Reads the decimal number that follows `option` at the start of `text`, up
// to the next blank; false when `text` does not begin with the option.
// `valid` tells whether the number has only digits, at least one, and is no
// larger than `largest`.
bool ReadOption(const wchar_t* text, const wchar_t* option, unsigned long largest,
                unsigned long& value, bool& valid) {
    const size_t length = wcslen(option);
    if (_wcsnicmp(text, option, length) != 0)
        return false;
    const wchar_t* digits = text + length;
    value = 0;
    valid = *digits > L' ';
    for (const wchar_t* at = digits; valid && *at > L' '; ++at) {
        const unsigned long digit = static_cast<unsigned long>(*at - L'0');
        valid = *at >= L'0' && *at <= L'9' && value <= (largest - digit) / 10;
        value = value * 10 + digit;
    }
    return true;
}

// Whether `text` begins with the option `flag`, alone up to the next blank.
bool IsFlag(const wchar_t* text, const wchar_t* flag) {
    const size_t length = wcslen(flag);
    return _wcsnicmp(text, flag, length) == 0 && text[length] <= L' ';
}

// Whether `text` begins with an option of TraceRun's: its options begin
// with a slash, and a hyphen is taken for one mistyped.
bool IsOption(const wchar_t* text) {
    return *text == L'/' || *text == L'-';
}

// The length of the token at the start of `text`, up to the next blank, as a
// line shows it.
int ShownLength(const wchar_t* text) {
    int length = 0;
    while (length < kShownOptionLength && text[length] > L' ')
        ++length;
    return length;
}

// The program's name, the first token of `commandLine` without its quotes,
// cut to what `name` holds.
void ProgramName(const wchar_t* commandLine, wchar_t (&name)[kShownNameLength + 1]) {
    size_t count = 0;
    for (const wchar_t* at = commandLine; at != CommandLineTail(commandLine); ++at) {
        if (*at != L'"' && (*at > L' ' || count > 0) && count < kShownNameLength)
            name[count++] = *at;
    }
    while (count > 0 && name[count - 1] <= L' ')
        --count;
    name[count] = L'\0';
}

// Whether the program's name, the first token of `commandLine`, is empty:
// nothing but quotes.
bool NamesNoProgram(const wchar_t* commandLine) {
    for (const wchar_t* at = commandLine; at != CommandLineTail(commandLine); ++at) {
        if (*at != L'"' && *at > L' ')
            return false;
    }
    return true;
}

int ReportStartFailure(Trace& trace, const wchar_t* commandLine, DWORD error) {
    wchar_t name[kShownNameLength + 1];
    ProgramName(commandLine, name);
    wchar_t line[kShownNameLength + 64];
    FormatBounded(line, sizeof(line) / sizeof(line[0]), kStartFailed, name, error);
    trace.Print(line);
    if (error == kElevationRequired)
        trace.Print(kNeedsElevation);
    else if (error == ERROR_NOT_SUPPORTED)
        trace.Print(kOtherSize);
    return kTraceRunCannotStart;
}

const wchar_t* ControlEventName(LONG controlEvent) {
    const size_t count = sizeof(kControlEvents) / sizeof(kControlEvents[0]);
    const wchar_t* name = controlEvent >= 0 && static_cast<size_t>(controlEvent) < count
                              ? kControlEvents[controlEvent]
                              : nullptr;
    return name ? name : kOtherControlEvent;
}

// How the processes the program started before the installation ended.
void ReportEarlierProcesses(const StartedProcesses& started, Trace& trace) {
    for (size_t i = 0; i + 1 < started.kept(); ++i) {
        const StartedProcess& child = started.at(i);
        DWORD code = 0;
        if (child.process && GetExitCodeProcess(child.process.get(), &code) && code != STILL_ACTIVE)
            trace.PrintFormatted(kChildEnded, ImageName(child), child.processId, code);
        else
            trace.PrintFormatted(kChildRunning, ImageName(child), child.processId);
    }
}

// Waits for the installation, the last process the program started, within
// what is left of the time limit, and returns TraceRun's code.
int WaitForInstallation(const StartedProcesses& started, DWORD programExitCode,
                        const TickClock& clock, unsigned long timeoutSeconds, Trace& trace) {
    if (started.count() == 0) {
        trace.PrintFormatted(kNoInstallation, programExitCode);
        return kTraceRunNoInstallation;
    }
    ReportEarlierProcesses(started, trace);
    const StartedProcess& installation = started.last();
    if (!installation.process) {
        trace.PrintFormatted(kCannotWait, installation.copyError);
        return kTraceRunStopped;
    }
    const DWORD timeoutMs = timeoutSeconds > 0 ? timeoutSeconds * 1000 : INFINITE;
    for (;;) {
        if (g_run.stop != 0) {
            if (!trace.failed())
                trace.PrintFormatted(kInstallationLeft, ControlEventName(g_run.controlEvent - 1));
            return kTraceRunStopped;
        }
        // An installation that ends by itself in the moment the limit passes
        // cannot be terminated and keeps its code.
        if (clock.Passed(timeoutMs) &&
            TerminateProcess(installation.process.get(), ERROR_TIMEOUT)) {
            trace.PrintFormatted(kInstallationTimedOut, timeoutSeconds);
            return kTraceRunTimedOut;
        }
        if (WaitForSingleObject(installation.process.get(), kWaitSlice) != WAIT_TIMEOUT)
            break;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(installation.process.get(), &exitCode);
    trace.PrintFormatted(kInstallationEnded, exitCode);
    return static_cast<int>(exitCode);
}

// Runs the program to its end, or until it is stopped, and with `wait` the
// installation it opened too; returns TraceRun's code.
int RunAndReport(const wchar_t* commandLine, int showCommand, unsigned long timeoutSeconds,
                 bool wait, Trace& trace) {
    const TickClock clock;
    DebugRunOptions options;
    options.commandLine = commandLine;
    options.showCommand = showCommand;
    options.timeoutMs = timeoutSeconds > 0 ? timeoutSeconds * 1000 : INFINITE;
    options.stop = &g_run.stop;
    options.followChildren = wait;
    StartedProcesses started;
    TracePrinter printer(trace, started);
    DebugRunResult result = RunWithDebugStrings(options, printer);
    if (!result.started)
        return ReportStartFailure(trace, commandLine, result.error);
    if (result.detached && !trace.failed()) {
        trace.PrintFormatted(kStopped, ControlEventName(g_run.controlEvent - 1));
        return kTraceRunStopped;
    }
    if (result.timedOut) {
        trace.PrintFormatted(kTimedOut, timeoutSeconds);
        return kTraceRunTimedOut;
    }
    if (result.crashed)
        return kTraceRunCrashed;
    if (wait && !result.detached)
        return WaitForInstallation(started, result.exitCode, clock, timeoutSeconds, trace);
    return static_cast<int>(result.exitCode);
}

} // namespace

int TraceRunCommand(const wchar_t* arguments) {
    int showCommand = -1;
    unsigned long timeoutSeconds = 0;
    bool wait = false;
    InterlockedExchange(&g_run.started, 0);
    Trace trace;
    // Every option before the program is one of TraceRun's: an unknown or
    // mistyped one is named, never taken for the program.
    const wchar_t* rest = arguments;
    const wchar_t* problem = nullptr;
    unsigned long largest = 0;
    while (problem == nullptr && IsOption(rest)) {
        unsigned long value = 0;
        bool valid = true;
        if (IsFlag(rest, kHelpOption)) {
            trace.Print(kUsage);
            return trace.failed() ? kTraceRunWriteFailed : 0;
        } else if (ReadOption(rest, kShowOption, SW_FORCEMINIMIZE, value, valid)) {
            showCommand = static_cast<int>(value);
            if (!valid) {
                problem = kBadShow;
                largest = SW_FORCEMINIMIZE;
            }
        } else if (ReadOption(rest, kTimeoutOption, kMaxTimeoutSeconds, value, valid)) {
            timeoutSeconds = value;
            if (!valid || value == 0) {
                problem = kBadTimeout;
                largest = kMaxTimeoutSeconds;
            }
        } else if (IsFlag(rest, kWaitOption)) {
            wait = true;
        } else {
            problem = kUnknownOption;
        }
        if (problem == nullptr)
            rest = CommandLineTail(rest);
    }
    if (problem != nullptr)
        trace.PrintFormatted(problem, ShownLength(rest), rest, largest);
    if (problem != nullptr || NamesNoProgram(rest)) {
        trace.Print(kUsage);
        return trace.failed() ? kTraceRunWriteFailed : kTraceRunUsage;
    }

    // From here on a console event stops the run instead of ending TraceRun.
    if (!g_run.finished)
        g_run.finished.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ResetEvent(g_run.finished.get());
    g_run.stop = 0;
    g_run.controlEvent = 0;
    InterlockedExchange(&g_run.started, 1);
    int exitCode = RunAndReport(rest, showCommand, timeoutSeconds, wait, trace);
    if (trace.failed())
        exitCode = kTraceRunWriteFailed;
    g_run.exitCode = exitCode;
    SetEvent(g_run.finished.get());
    return exitCode;
}

bool StopTraceRun(DWORD controlEvent, int& exitCode) {
    if (g_run.started == 0)
        return false;
    InterlockedCompareExchange(&g_run.controlEvent, static_cast<LONG>(controlEvent) + 1, 0);
    InterlockedExchange(&g_run.stop, 1);
    if (WaitForSingleObject(g_run.finished.get(), kStopWaitMs) != WAIT_OBJECT_0)
        return false;
    exitCode = g_run.exitCode;
    return true;
}
