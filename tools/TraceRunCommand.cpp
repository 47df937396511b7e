#include "tools/TraceRunCommand.h"

#include "appframe/CommandTail.h"
#include "common/BoundedFormat.h"
#include "tools/DebugStringRunner.h"

#include <cwchar>

namespace {

const wchar_t kUsage[] =
    L"usage: TraceRun.exe [/show:N] [/timeout:SECONDS] program [arguments...]\n";
const wchar_t kShowOption[] = L"/show:";
const wchar_t kTimeoutOption[] = L"/timeout:";
const wchar_t kStartFailed[] = L"TraceRun: cannot start the program, error %lu\n";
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

// ERROR_ELEVATION_REQUIRED, which not every header has.
const DWORD kElevationRequired = 740;
// The largest time limit whose milliseconds stay below INFINITE.
const unsigned long kMaxTimeoutSeconds = (INFINITE - 1) / 1000;
// Characters converted for a pipe or file at a time.
const size_t kPrintChunk = 1024;

// Writes text to standard output: as characters to a console, as UTF-8 to a
// pipe or file.
void Print(const wchar_t* text, size_t length) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text, static_cast<DWORD>(length), &written, nullptr);
        return;
    }
    while (length > 0) {
        size_t chunk = length < kPrintChunk ? length : kPrintChunk;
        // Both halves of a surrogate pair go into one conversion.
        if (chunk < length && text[chunk - 1] >= 0xD800 && text[chunk - 1] <= 0xDBFF)
            --chunk;
        char bytes[kPrintChunk * 3];
        int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(chunk), bytes,
                                       sizeof(bytes), nullptr, nullptr);
        WriteFile(out, bytes, static_cast<DWORD>(size > 0 ? size : 0), &written, nullptr);
        text += chunk;
        length -= chunk;
    }
}

void Print(const wchar_t* text) {
    Print(text, wcslen(text));
}

void PrintFormatted(const wchar_t* format, ...) {
    wchar_t line[256];
    va_list args;
    va_start(args, format);
    FormatBoundedV(line, 256, format, args);
    va_end(args);
    Print(line);
}

// Prints what the program sends and the exceptions it raises.
class TracePrinter : public DebugRunSink {
  public:
    void Text(const wchar_t* piece, size_t length, DebugTextEnd end) override {
        Print(piece, length);
        if (length > 0)
            endsLine_ = piece[length - 1] == L'\n';
        if (end == DebugTextEnd::More)
            return;
        if (end == DebugTextEnd::Truncated)
            PrintFormatted(kTruncated, static_cast<unsigned long>(kDebugStringLimit));
        else if (!endsLine_)
            Print(L"\n");
        endsLine_ = false;
    }

    void Exception(DWORD code, const void* address, bool firstChance) override {
        PrintFormatted(firstChance ? kFirstChance : kCrashed, code, address);
    }

  private:
    bool endsLine_ = false;
};

// Reads the unsigned number that follows `option` at the start of `text`,
// up to the next blank; false when `text` does not begin with the option.
bool ReadOption(const wchar_t* text, const wchar_t* option, unsigned long& value, bool& valid) {
    const size_t length = wcslen(option);
    if (_wcsnicmp(text, option, length) != 0)
        return false;
    const wchar_t* digits = text + length;
    wchar_t* end = nullptr;
    value = wcstoul(digits, &end, 10);
    valid = *digits >= L'0' && *digits <= L'9' && (*end == L'\0' || *end <= L' ');
    return true;
}

int ReportStartFailure(DWORD error) {
    PrintFormatted(kStartFailed, error);
    if (error == kElevationRequired)
        Print(kNeedsElevation);
    else if (error == ERROR_NOT_SUPPORTED)
        Print(kOtherSize);
    return kTraceRunCannotStart;
}

} // namespace

int TraceRunCommand(const wchar_t* arguments) {
    DebugRunOptions options;
    unsigned long timeoutSeconds = 0;
    const wchar_t* rest = arguments;
    for (;;) {
        unsigned long value = 0;
        bool valid = true;
        if (ReadOption(rest, kShowOption, value, valid)) {
            options.showCommand = static_cast<int>(value);
        } else if (ReadOption(rest, kTimeoutOption, value, valid)) {
            valid = valid && value > 0 && value <= kMaxTimeoutSeconds;
            timeoutSeconds = value;
            options.timeoutMs = value * 1000;
        } else {
            break;
        }
        if (!valid) {
            Print(kUsage);
            return kTraceRunUsage;
        }
        rest = CommandLineTail(rest);
    }
    if (*rest == L'\0') {
        Print(kUsage);
        return kTraceRunUsage;
    }
    options.commandLine = rest;
    TracePrinter printer;
    DebugRunResult result = RunWithDebugStrings(options, printer);
    if (!result.started)
        return ReportStartFailure(result.error);
    if (result.timedOut) {
        PrintFormatted(kTimedOut, timeoutSeconds);
        return kTraceRunTimedOut;
    }
    if (result.crashed)
        return kTraceRunCrashed;
    return static_cast<int>(result.exitCode);
}
