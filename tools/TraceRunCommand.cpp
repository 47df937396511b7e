#include "tools/TraceRunCommand.h"

#include "appframe/CommandTail.h"
#include "common/BoundedFormat.h"
#include "common/Scoped.h"
#include "common/TickClock.h"
#include "KitVersion.h"
#include "tools/DebugStringRunner.h"
#include "tools/StartedProcesses.h"

#include <cstring>
#include <cwchar>

namespace {

const wchar_t kUsage[] = L"usage: TraceRun.exe [/show:N] [/timeout:SECONDS] [/log:FILE] [/wait] "
                         L"program [arguments...]\n";
const wchar_t kShowOption[] = L"/show:";
const wchar_t kTimeoutOption[] = L"/timeout:";
const wchar_t kLogOption[] = L"/log:";
const wchar_t kWaitOption[] = L"/wait";
const wchar_t kHelpOption[] = L"/?";
const wchar_t kUnknownOption[] = L"TraceRun: unknown option %.*s\n";
const wchar_t kBadShow[] = L"TraceRun: %.*s: the window state is a number from 0 to %lu\n";
const wchar_t kBadLog[] = L"TraceRun: %.*s: the log is a path of 1 to %lu characters\n";
const wchar_t kTwoLogs[] = L"TraceRun: %.*s and %.*s: a run keeps one log; give /log: once\n";
// The line a run begins its log with: the local date and time, TraceRun's
// version, then its whole command line.
const wchar_t kLogHeader[] = L"%04u-%02u-%02u %02u:%02u:%02u TraceRun "
                             L"" KIT_VERSION_TEXT L": ";
const wchar_t kBadTimeout[] =
    L"TraceRun: %.*s: the time limit is a whole number of seconds from 1 to %lu\n";
const wchar_t kStartFailed[] = L"TraceRun: cannot start %s, error %lu\n";
const wchar_t kNeedsElevation[] =
    L"TraceRun: the program needs administrator rights; run TraceRun elevated (from a command "
    L"prompt started with Run as administrator) or as the system account\n";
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
const wchar_t kWriteFailedWaiting[] =
    L"TraceRun: cannot write the trace (error %lu); printing stopped, the run goes on\n";
const wchar_t kLogFailed[] =
    L"TraceRun: cannot write the log (error %lu); the log stops here, the run goes on\n";
const wchar_t kLogNotOpened[] =
    L"TraceRun: cannot open the log (error %lu); the run goes on without it\n";
const wchar_t kStopped[] =
    L"TraceRun: %s: stopped tracing; the program goes on running without TraceRun\n";

// What /wait says about the processes the program started.
const wchar_t kChildStarted[] = L"TraceRun: started %s (PID %lu)\n";
const wchar_t kChildEnded[] = L"TraceRun: %s (PID %lu) ended with %lu\n";
const wchar_t kChildRunning[] = L"TraceRun: %s (PID %lu) is still running; not waited for\n";
const wchar_t kUnknownImage[] = L"a program of unknown name";
const wchar_t kNoInstallation[] =
    L"TraceRun: the program ended with %lu and started no process: no installation was opened\n";
const wchar_t kNoneRunning[] = L"TraceRun: the program ended with %lu and no process it started "
                               L"was still running: no installation was opened\n";
const wchar_t kInstallationEnded[] = L"TraceRun: the installation ended with %lu\n";
const wchar_t kInstallationTimedOut[] =
    L"TraceRun: the installation was still running after %lu seconds and was ended\n";
const wchar_t kInstallationLeft[] =
    L"TraceRun: %s: stopped waiting; the installation goes on running without TraceRun\n";
const wchar_t kCannotWait[] = L"TraceRun: cannot wait for the installation (error %lu); it goes "
                              L"on running without TraceRun\n";

// The console's control events that stop a run, by their numbers, as a line
// names them. Logoff is not one of them.
const wchar_t* const kControlEvents[] = {
    L"Ctrl+C", L"Ctrl+Break", L"the console was closed", nullptr, nullptr, nullptr, L"shutdown",
};
const wchar_t kOtherControlEvent[] = L"a console event";

// ERROR_ELEVATION_REQUIRED, which not every header has.
const DWORD kElevationRequired = 740;
// The longest log path taken, with its NUL.
const size_t kLogPathCapacity = 1024;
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
// The exit code TraceRun's termination at the time limit gives: it tells that
// termination from an installation's own end just before the limit.
const DWORD kTerminatedExitCode = ERROR_TIMEOUT;
// How long an installation ended at the limit may take to be gone.
const DWORD kTerminationWaitMs = 5000;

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
    explicit Output(HANDLE handle) : handle_(handle) {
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

// TraceRun's standard output, and the log where one is kept. The first write
// to the standard output that fails is reported on the error output (and in
// the log). Without /wait it ends the trace (the runner leaves the program)
// and makes TraceRun exit with kTraceRunWriteFailed; with /wait only the
// printing stops, since an engine may start TraceRun without any output. A
// log that fails stops alone. Nothing more is written where a write failed.
class Trace {
  public:
    void set_keepGoing(bool keepGoing) { keepGoing_ = keepGoing; }

    // Appends to the file from now on; false, with the error, when it cannot
    // be opened.
    bool OpenLog(const wchar_t* path, DWORD& error) {
        log_.reset(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        error = GetLastError();
        logOut_ = Output(log_.get());
        return log_.valid();
    }

    // Begins the run's part of the log with one line: when, which TraceRun,
    // and its whole command line, any line break in it as a blank.
    void BeginLog(const wchar_t* commandLine);

    void Print(const wchar_t* text, size_t length);

    void Print(const wchar_t* text) { Print(text, wcslen(text)); }

    void PrintFormatted(const wchar_t* format, ...) {
        wchar_t line[256];
        va_list args;
        va_start(args, format);
        FormatBoundedV(line, 256, format, args);
        va_end(args);
        Print(line);
    }

    // The trace stopped the run: TraceRun exits with kTraceRunWriteFailed.
    bool failed() const { return outFailed_ && !keepGoing_; }

  private:
    // On the error output, and wherever else can still be written. Where
    // nothing can be, nothing can tell.
    void Report(const wchar_t* format, DWORD error) {
        wchar_t line[256];
        FormatBounded(line, 256, format, error);
        const size_t length = wcslen(line);
        Output(GetStdHandle(STD_ERROR_HANDLE)).Write(line, length);
        if (!outFailed_)
            out_.Write(line, length);
        if (log_ && !logFailed_)
            logOut_.Write(line, length);
    }

    void WriteLog(const wchar_t* text, size_t length) {
        if (log_ && !logFailed_ && !logOut_.Write(text, length)) {
            logFailed_ = true;
            Report(kLogFailed, logOut_.error());
        }
    }

    Output out_{GetStdHandle(STD_OUTPUT_HANDLE)};
    ScopedHandle log_;
    Output logOut_{nullptr};
    bool keepGoing_ = false;
    bool outFailed_ = false;
    bool logFailed_ = false;
};

// Out of the class: a copy in each of the many places that print would make
// TraceRun half as large again.
void Trace::Print(const wchar_t* text, size_t length) {
    if (!outFailed_ && !out_.Write(text, length)) {
        outFailed_ = true;
        if (!keepGoing_)
            InterlockedExchange(&g_run.stop, 1);
        Report(keepGoing_ ? kWriteFailedWaiting : kWriteFailed, out_.error());
    }
    WriteLog(text, length);
}

void Trace::BeginLog(const wchar_t* commandLine) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t line[kPrintChunk];
    FormatBounded(line, kPrintChunk, kLogHeader, now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    WriteLog(line, wcslen(line));
    for (const wchar_t* at = commandLine; *at != L'\0';) {
        size_t count = 0;
        for (; *at != L'\0' && count < kPrintChunk; ++at)
            line[count++] = *at == L'\r' || *at == L'\n' ? L' ' : *at;
        WriteLog(line, count);
    }
    WriteLog(L"\n", 1);
}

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

    void ChildEnded(DWORD processId) override { started_.EndedHere(processId); }

    void Ended(HANDLE process) override { started_.ProgramEnded(process); }

  private:
    Trace& trace_;
    StartedProcesses& started_;
    bool endsLine_ = false;
};

// The longest option word taken: /log: and a path of the longest length.
const size_t kWordCapacity = sizeof(kLogOption) / sizeof(kLogOption[0]) - 1 + kLogPathCapacity;

// Reads one word of a command line as Windows splits words (CommandLineToArgvW
// and the C runtime): it ends at a blank outside double quotes; a double quote
// switches quoting and is left out, but 2n backslashes before one stand for n
// backslashes, and 2n+1 for n and the quote itself; any other backslash is
// itself. Copies what fits into `word` (`fits` tells whether all did) and
// returns where the word ends in `text`.
const wchar_t* ReadWord(const wchar_t* text, wchar_t (&word)[kWordCapacity], bool& fits) {
    size_t count = 0;
    fits = true;
    const auto add = [&](wchar_t c, size_t times) {
        for (size_t i = 0; i < times; ++i) {
            if (count + 1 < kWordCapacity)
                word[count++] = c;
            else
                fits = false;
        }
    };
    bool quoted = false;
    const wchar_t* at = text;
    while (*at != L'\0' && (quoted || *at > L' ')) {
        size_t backslashes = 0;
        while (at[backslashes] == L'\\')
            ++backslashes;
        if (at[backslashes] != L'"') {
            add(L'\\', backslashes);
            at += backslashes;
            if (backslashes == 0)
                add(*at++, 1);
            continue;
        }
        add(L'\\', backslashes / 2);
        if (backslashes % 2 == 1)
            add(L'"', 1);
        else
            quoted = !quoted;
        at += backslashes + 1;
    }
    word[count] = L'\0';
    return at;
}

// Where the next word begins: past the blanks after `at`.
const wchar_t* SkipBlanks(const wchar_t* at) {
    while (*at != L'\0' && *at <= L' ')
        ++at;
    return at;
}

// The value of the option `name` ("/show:") in `word`, or null when the word
// is not that option.
const wchar_t* OptionValue(const wchar_t* word, const wchar_t* name) {
    const size_t length = wcslen(name);
    return _wcsnicmp(word, name, length) == 0 ? word + length : nullptr;
}

// Reads a number of decimal digits only, at least one, no larger than `largest`.
bool ReadNumber(const wchar_t* digits, unsigned long largest, unsigned long& value) {
    value = 0;
    if (*digits == L'\0')
        return false;
    for (; *digits != L'\0'; ++digits) {
        const unsigned long digit = static_cast<unsigned long>(*digits - L'0');
        if (*digits < L'0' || *digits > L'9' || value > (largest - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// Whether a word is an option of TraceRun's: its options begin with a slash,
// and a hyphen is taken for one mistyped.
bool IsOption(const wchar_t* word) {
    return *word == L'/' || *word == L'-';
}

// A word as written on the command line, as much of it as a line shows.
struct WrittenWord {
    const wchar_t* text = nullptr;
    int length = 0;
};

WrittenWord Written(const wchar_t* start, const wchar_t* end) {
    const ptrdiff_t length = end - start;
    return {start, static_cast<int>(length < kShownOptionLength ? length : kShownOptionLength)};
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
    if (error == kElevationRequired) {
        trace.Print(kNeedsElevation);
        return kTraceRunNeedsElevation;
    }
    if (error == ERROR_NOT_SUPPORTED)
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

// How the processes the program started ended, but for the installation.
void ReportOtherProcesses(const StartedProcesses& started, const StartedProcess* installation,
                          Trace& trace) {
    for (size_t i = 0; i < started.kept(); ++i) {
        const StartedProcess& child = started.at(i);
        if (&child == installation)
            continue;
        DWORD code = 0;
        if (child.process && GetExitCodeProcess(child.process.get(), &code) && code != STILL_ACTIVE)
            trace.PrintFormatted(kChildEnded, ImageName(child), child.processId, code);
        else
            trace.PrintFormatted(kChildRunning, ImageName(child), child.processId);
    }
}

// Ends everything the run followed at the time limit: the job when the
// program is in it (the processes started at any depth), else each process
// the program started that is kept here.
void EndFollowed(HANDLE job, bool inJob, const StartedProcesses& started) {
    if (inJob) {
        TerminateJobObject(job, kTerminatedExitCode);
        return;
    }
    for (size_t i = 0; i < started.kept(); ++i)
        TerminateProcess(started.at(i).process.get(), kTerminatedExitCode);
}

// Waits for the installation, the last process the program started that was
// still running when the program ended, within what is left of the time
// limit, and returns TraceRun's code.
int WaitForInstallation(const StartedProcesses& started, const DebugRunResult& run, HANDLE job,
                        const TickClock& clock, unsigned long timeoutSeconds, Trace& trace) {
    if (started.count() == 0) {
        trace.PrintFormatted(kNoInstallation, run.exitCode);
        return kTraceRunNoInstallation;
    }
    const StartedProcess* installation = started.installation();
    ReportOtherProcesses(started, installation, trace);
    if (installation == nullptr) {
        trace.PrintFormatted(kNoneRunning, run.exitCode);
        return kTraceRunNoInstallation;
    }
    if (!installation->process) {
        trace.PrintFormatted(kCannotWait, installation->copyError);
        return kTraceRunStopped;
    }
    const HANDLE process = installation->process.get();
    const DWORD timeoutMs = timeoutSeconds > 0 ? timeoutSeconds * 1000 : INFINITE;
    bool ended = false;
    while (!ended) {
        if (g_run.stop != 0) {
            if (!trace.failed())
                trace.PrintFormatted(kInstallationLeft, ControlEventName(g_run.controlEvent - 1));
            return kTraceRunStopped;
        }
        if (clock.Passed(timeoutMs)) {
            EndFollowed(job, run.inJob, started);
            WaitForSingleObject(process, kTerminationWaitMs);
            break;
        }
        ended = WaitForSingleObject(process, kWaitSlice) != WAIT_TIMEOUT;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process, &exitCode);
    // An installation that ended by itself in the moment the limit passed
    // keeps its code.
    if (!ended && (exitCode == kTerminatedExitCode || exitCode == STILL_ACTIVE)) {
        trace.PrintFormatted(kInstallationTimedOut, timeoutSeconds);
        return kTraceRunTimedOut;
    }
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
    // Only a time limit ends anything; without one the job would be of no use.
    ScopedHandle job;
    if (timeoutSeconds > 0) {
        job.reset(CreateJobObjectW(nullptr, nullptr));
        // A process that asks to leave the job may: the job never changes
        // what the installation can do.
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        if (job)
            SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                    sizeof(limits));
        options.job = job.get();
    }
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
        EndFollowed(job.get(), result.inJob, started);
        trace.PrintFormatted(kTimedOut, timeoutSeconds);
        return kTraceRunTimedOut;
    }
    if (result.crashed)
        return kTraceRunCrashed;
    if (wait && !result.detached)
        return WaitForInstallation(started, result, job.get(), clock, timeoutSeconds, trace);
    return static_cast<int>(result.exitCode);
}

// What TraceRun's options ask for.
struct RunOptions {
    int showCommand = -1;
    unsigned long timeoutSeconds = 0;
    wchar_t logPath[kLogPathCapacity] = {};
    WrittenWord log; // the /log: option as written, once given
    bool wait = false;
    bool help = false;
};

// Reads TraceRun's options, the words before the program, each with or
// without quotes around it: every one of them is TraceRun's, and an unknown or
// mistyped one is named, never taken for the program. Returns where the
// program's command line begins, as written, or null after the line that
// names a wrong option.
const wchar_t* ReadOptions(const wchar_t* arguments, RunOptions& options, Trace& trace) {
    const wchar_t* rest = arguments;
    wchar_t word[kWordCapacity];
    bool fits = true;
    for (const wchar_t* end = ReadWord(rest, word, fits); IsOption(word);
         rest = SkipBlanks(end), end = ReadWord(rest, word, fits)) {
        const WrittenWord written = Written(rest, end);
        const wchar_t* value = nullptr;
        unsigned long number = 0;
        const wchar_t* problem = nullptr;
        unsigned long largest = 0;
        if (_wcsicmp(word, kHelpOption) == 0) {
            options.help = true;
            return rest;
        } else if ((value = OptionValue(word, kShowOption)) != nullptr) {
            if (fits && ReadNumber(value, SW_FORCEMINIMIZE, number))
                options.showCommand = static_cast<int>(number);
            else
                problem = kBadShow;
            largest = SW_FORCEMINIMIZE;
        } else if ((value = OptionValue(word, kTimeoutOption)) != nullptr) {
            if (fits && ReadNumber(value, kMaxTimeoutSeconds, number) && number > 0)
                options.timeoutSeconds = number;
            else
                problem = kBadTimeout;
            largest = kMaxTimeoutSeconds;
        } else if ((value = OptionValue(word, kLogOption)) != nullptr) {
            largest = kLogPathCapacity - 1;
            if (!fits || *value == L'\0') {
                problem = kBadLog;
            } else if (options.log.text != nullptr) {
                trace.PrintFormatted(kTwoLogs, options.log.length, options.log.text, written.length,
                                     written.text);
                return nullptr;
            } else {
                // It fits: the word did.
                memcpy(options.logPath, value, (wcslen(value) + 1) * sizeof(wchar_t));
                options.log = written;
            }
        } else if (_wcsicmp(word, kWaitOption) == 0) {
            options.wait = true;
        } else {
            problem = kUnknownOption;
        }
        if (problem != nullptr) {
            trace.PrintFormatted(problem, written.length, written.text, largest);
            return nullptr;
        }
    }
    return rest;
}

} // namespace

int TraceRunCommand(const wchar_t* commandLine) {
    InterlockedExchange(&g_run.started, 0);
    Trace trace;
    RunOptions options;
    const wchar_t* rest = ReadOptions(CommandLineTail(commandLine), options, trace);
    if (rest != nullptr && options.help) {
        trace.Print(kUsage);
        return trace.failed() ? kTraceRunWriteFailed : 0;
    }
    if (rest == nullptr || NamesNoProgram(rest)) {
        trace.Print(kUsage);
        return trace.failed() ? kTraceRunWriteFailed : kTraceRunUsage;
    }
    const bool wait = options.wait;
    trace.set_keepGoing(wait);
    DWORD logError = 0;
    if (options.log.text != nullptr) {
        if (trace.OpenLog(options.logPath, logError))
            trace.BeginLog(commandLine);
        else
            trace.PrintFormatted(kLogNotOpened, logError);
    }

    // From here on a console event stops the run instead of ending TraceRun.
    if (!g_run.finished)
        g_run.finished.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ResetEvent(g_run.finished.get());
    g_run.stop = 0;
    g_run.controlEvent = 0;
    InterlockedExchange(&g_run.started, 1);
    int exitCode = RunAndReport(rest, options.showCommand, options.timeoutSeconds, wait, trace);
    if (trace.failed())
        exitCode = kTraceRunWriteFailed;
    g_run.exitCode = exitCode;
    SetEvent(g_run.finished.get());
    return exitCode;
}

BOOL WINAPI TraceRunConsoleHandler(DWORD controlEvent) {
    // Sent to every console program whenever any user logs off, also to those
    // of the system account in session 0, where deployment engines install:
    // the installation is not that user's.
    if (controlEvent == CTRL_LOGOFF_EVENT)
        return TRUE;
    int exitCode = 0;
    if (!StopTraceRun(controlEvent, exitCode))
        return FALSE;
    // After the console's closing and shutdown the system ends TraceRun as
    // soon as this returns, with a code of its own.
    if (controlEvent != CTRL_C_EVENT && controlEvent != CTRL_BREAK_EVENT)
        ExitProcess(static_cast<UINT>(exitCode));
    return TRUE;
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
