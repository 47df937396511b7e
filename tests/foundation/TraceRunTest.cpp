// The debug-string runner, on its own and as the TraceRun tool.
#include "tests/support/ImportSlot.h"
#include "tests/support/LinuxLink.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceRunProcess.h"
#include "tools/TraceRunCommand.h"

#include "common/Scoped.h"
#include "KitVersion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

// An import that a test below replaces is declared here at file scope; ImportSwap then takes it as
// KIT_SLOT with the same name and gives the replaced function back through original(). A test that
// swaps a further function needs its line here too.
KIT_IMPORT_SLOT(GetProcAddress);
KIT_IMPORT_SLOT(CreateProcessW);
KIT_IMPORT_SLOT(WaitForDebugEvent);
KIT_IMPORT_SLOT(GetTickCount);
KIT_IMPORT_SLOT(DebugActiveProcessStop);

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What Chatter sends before its closing "show=" line. The second string has no line feed, so a
// runner that joined strings up to the next line end would return fewer elements than expected.
const std::vector<std::wstring> kChatter = {
    L"first line\n",
    L"no line break",
    L"tab\there \"quoted\" back\\slash %s 100%\n",
};

TEST(RunProgram, ReturnsTheDebugStringsInOrderWithTheExitCodeAndShowCommand) {
    // 3000000000 is 0xB2D05E00: it lies above the largest signed 32-bit value, and its low byte is
    // 0, so a code cut to one byte would pass for success.
    ProgramRun run = RunProgram(Quoted(TestProgram(L"Chatter.exe")) + L" 3000000000", SW_HIDE);
    ASSERT_TRUE(run.result.started);
    EXPECT_EQ(3000000000u, run.result.exitCode); // the full code, not its low byte
    std::vector<std::wstring> expected = kChatter;
    expected.push_back(L"show=0\n");
    EXPECT_EQ(expected, run.lines);

    // Without a show command Chatter reports -1, which sets this run apart from SW_HIDE, reported
    // as 0 above. The size is asserted first because lines[3] would otherwise be read past the
    // end.
    run = RunProgram(Quoted(TestProgram(L"Chatter.exe")));
    ASSERT_EQ(4u, run.lines.size());
    EXPECT_EQ(L"show=-1\n", run.lines[3]);
}

// Only a nonzero error is asked for here; the TraceRun case with the same path further down pins
// the value to 2.
TEST(RunProgram, ReportsAProgramThatCannotStart) {
    ProgramRun run = RunProgram(L"C:\\no\\such\\program.exe");
    EXPECT_FALSE(run.result.started);
    EXPECT_NE(0u, run.result.error);
}

// The text TraceSubject sends for "long N" or "wide N".
std::string Digits(size_t length) {
    // Position i holds the digit i % 10, so Digits(12) is "012345678901". A piece lost or doubled
    // on the way shifts the digits after it, which a text of one repeated character would hide.
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>('0' + i % 10);
    return text;
}

// The third character lies outside the 16-bit range and takes two wchar_t on Windows, so the text
// repeats every four units. resize cuts at exactly length units: 4 and 70004 are multiples of four
// and leave each surrogate pair whole, while a length of 3 would end in half a pair.
std::wstring WideText(size_t length) {
    std::wstring text;
    while (text.size() < length)
        text += L"\u0416\u4e2d\U0001F50C";
    text.resize(length);
    return text;
}

// Records what the runner reports, each debug string whole.
class RunRecord : public DebugRunSink {
  public:
    // Pieces gather in line_ until one arrives with an end other than More; only then does the
    // string become an element of lines, and line_ starts empty again. An end other than Complete
    // fails the test but still keeps what came, so the failure shows the text.
    void Text(const wchar_t* piece, size_t length, DebugTextEnd end) override {
        line_.append(piece, length);
        if (end == DebugTextEnd::More)
            return;
        EXPECT_EQ(DebugTextEnd::Complete, end);
        lines.push_back(line_);
        line_.clear();
    }
    // Only the code is kept. The wide-string test expects this list to stay empty: the exception
    // that carries a string has to reach the sink as text and not be reported a second time as an
    // exception.
    void Exception(DWORD code, const void*, bool) override { exceptions.push_back(code); }

    std::vector<std::wstring> lines;
    std::vector<DWORD> exceptions;

  private:
    std::wstring line_;
};

// Set from ImportSwap::original() before the code under test runs, because the replacements pass
// the lookups they don't answer themselves on to it.
decltype(&::GetProcAddress) g_realGetProcAddress = nullptr;
// Shows that the runner really asked for the wide wait; without it the test could pass on the
// ordinary path.
bool g_wideWaitHandedOut = false;

// What Windows 10 hands a debugger that waits with WaitForDebugEventEx when
// the program sends a wide string: an output event for the wide string as
// sent, its length cut to 16 bits. Wine delivers the exception that carries
// it as it is; this makes it into the event.
BOOL WINAPI WaitForDebugEventEx(LPDEBUG_EVENT event, DWORD milliseconds) {
    if (!WaitForDebugEvent(event, milliseconds))
        return FALSE;
    // Copied before anything is changed: the exception record and the debug string share the union
    // u, so writing DebugString would overwrite the parameters still to be read. For events of
    // another kind the copy means nothing, and the test of dwDebugEventCode keeps it from being
    // used.
    const EXCEPTION_RECORD record = event->u.Exception.ExceptionRecord;
    if (event->dwDebugEventCode == EXCEPTION_DEBUG_EVENT && record.ExceptionCode == 0x4001000A) {
        event->dwDebugEventCode = OUTPUT_DEBUG_STRING_EVENT;
        // The exception's parameter 0 is the length with the NUL and parameter 1 the address of
        // the wide text in the program. The event declares its address as LPSTR whatever it points
        // to, so fUnicode has to say that the characters are wide.
        event->u.DebugString.lpDebugStringData =
            reinterpret_cast<LPSTR>(record.ExceptionInformation[1]);
        event->u.DebugString.fUnicode = 1;
        // The event's length field has 16 bits, so a long string arrives with a length that is too
        // small and the runner cannot rely on it to find the end.
        event->u.DebugString.nDebugStringLength = LOWORD(record.ExceptionInformation[0]);
    }
    return TRUE;
}

FARPROC WINAPI GetProcAddressOfWindows10(HMODULE module, LPCSTR name) {
    // GetProcAddress also accepts an ordinal in the low word in place of a name. The high word is
    // looked at first, since strcmp would take such an ordinal for an address and read from it.
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 &&
        strcmp(name, "WaitForDebugEventEx") == 0) {
        g_wideWaitHandedOut = true;
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(WaitForDebugEventEx));
    }
    return g_realGetProcAddress(module, name);
}

TEST(RunWithDebugStrings, TakesWideStringsWholeWhereTheSystemOffersThem) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    // The swap comes first because original() is only to be had from it; the saved pointer must be
    // in place before RunWithDebugStrings makes its first lookup.
    ImportSwap swap(KIT_SLOT(GetProcAddress), GetProcAddressOfWindows10);
    g_realGetProcAddress = swap.original();
    for (size_t length : {4u, 70004u}) { // 70,005 with the NUL is 4,469 in 16 bits
        // Cleared for each length, so each run has to look the wide wait up itself.
        g_wideWaitHandedOut = false;
        // A named variable, because options keeps only the pointer from c_str(); the text has to
        // outlive the call to RunWithDebugStrings.
        const std::wstring commandLine =
            Quoted(TestProgram(L"TraceSubject.exe")) + L" wide " + std::to_wstring(length);
        DebugRunOptions options;
        options.commandLine = commandLine.c_str();
        options.timeoutMs = 60000;
        RunRecord record;
        DebugRunResult result = RunWithDebugStrings(options, record);
        EXPECT_TRUE(g_wideWaitHandedOut);
        EXPECT_EQ(0u, result.exitCode);
        // One element is expected for either length. A runner that believed the event's length
        // would return 4,468 characters or fewer for the second string, and one that passed its
        // pieces on as separate strings would give several elements.
        EXPECT_EQ(std::vector<std::wstring>{WideText(length)}, record.lines) << length;
        EXPECT_TRUE(record.exceptions.empty());
    }
}

// The text with each LF made CRLF, as TraceRun writes lines to a file or pipe.
std::string Crlf(const std::string& text) {
    // A line feed gets a CR in front whatever stands before it, so "a\r\n" would become "a\r\r\n".
    // Expected texts given to this function therefore have to use bare line feeds.
    std::string lines;
    for (char c : text)
        lines += c == '\n' ? "\r\n" : std::string(1, c);
    return lines;
}

// The one TraceSubject that `parentId` started, which must still run; it is
// ended with the test.
class LeftRunning {
  public:
    // The child is found by its parent's id and image name. With none or several the expectation
    // fails and process_ stays empty, so that StillRunning() then answers false instead of
    // watching some other process.
    explicit LeftRunning(DWORD parentId) {
        const std::vector<DWORD> children = ChildProcesses(parentId, L"TraceSubject.exe");
        EXPECT_EQ(1u, children.size());
        if (children.size() == 1)
            process_.reset(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, children[0]));
    }
    // The wait lets the program be gone before the next case looks for its own. Where TraceRun
    // runs inside the test process, the cases share one parent id, and a leftover would make two
    // children where one is expected.
    ~LeftRunning() {
        TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 5000);
    }
    LeftRunning(const LeftRunning&) = delete;
    LeftRunning& operator=(const LeftRunning&) = delete;

    // Half a second without an end counts as running. A single look without waiting could miss a
    // program that is just being ended together with its debugger.
    bool StillRunning() const {
        return process_.valid() && WaitForSingleObject(process_.get(), 500) == WAIT_TIMEOUT;
    }

  private:
    ScopedHandle process_;
};

// The output with the hexadecimal digits of each exception address as "#".
std::string WithoutAddresses(std::string output) {
    // The marker " at 0x" has six characters, and the digits after it shrink to one "#": " at
    // 0x00401000, " becomes " at 0x#, ". Only capital hexadecimal digits are taken, so an address
    // printed in small letters would leave a remainder and fail the comparison. Searching on from
    // at + 1 keeps the loop from finding the same marker again.
    for (size_t at = output.find(" at 0x"); at != std::string::npos;
         at = output.find(" at 0x", at + 1)) {
        size_t digits = at + 6;
        size_t end = output.find_first_not_of("0123456789ABCDEF", digits);
        output.replace(digits, end - digits, "#");
    }
    return output;
}

TEST(TraceRun, PrintsEachLineAsReceivedAndExitsWithTheProgramsCode) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    DWORD exitCode = 0;
    // "/show:3" belongs to TraceRun and 7 to Chatter: the first comes back in the "show=3" line,
    // the second as the exit code. The string sent without a line break still gets a line of its
    // own.
    std::string output =
        RunTraceRun(L"/show:3 " + Quoted(TestProgram(L"Chatter.exe")) + L" 7", exitCode);
    EXPECT_EQ(7u, exitCode);
    EXPECT_EQ("first line\r\n"
              "no line break\r\n"
              "tab\there \"quoted\" back\\slash %s 100%\r\n"
              "show=3\r\n",
              output);
    // The show commands run from SW_HIDE to SW_FORCEMINIMIZE.
    for (const wchar_t* show : {L"0", L"11"}) {
        // 0 and 11 are the two ends of the accepted range; the usage test below has 12 and -1
        // refused. The digits are narrowed one by one, which is enough for ASCII.
        output = RunTraceRun(
            L"/show:" + std::wstring(show) + L" " + Quoted(TestProgram(L"Chatter.exe")), exitCode);
        EXPECT_THAT(output, HasSubstr("show=" + std::string(show, show + wcslen(show)) + "\r\n"));
    }
}

TEST(TraceRun, WritesAFileWithCrlfLineEnds) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    TempFolder folder;
    const std::wstring path = folder / L"trace.txt";
    // The TRUE makes the handle inheritable; without it TraceRun, a process of its own, could not
    // write to the file through it.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid());
    const std::wstring traceSubject = Quoted(TestProgram(L"TraceSubject.exe"));
    for (const wchar_t* what : {L" accented", L" crlf"}) {
        // Both runs get the same open file and so share its write position: the second one's line
        // lands behind the first one's. Waiting for each run keeps the two in order.
        ScopedHandle process(StartTraceRun(traceSubject + what, file.get(), file.get()).hProcess);
        EXPECT_EQ(0u, WaitForExitCode(process.get()));
    }
    // The file was opened sharing only reading, so a reader that does not itself allow writers
    // could not open it while this handle is held.
    file.reset();
    // A line the program ended with CRLF itself keeps it as it is.
    EXPECT_EQ("caf\xC3\xA9\r\nsent with CRLF\r\n", ReadWholeFile(path));
}

TEST(TraceRun, ShowsWhatTheProgramDidAsItHappened) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    // An exception that nobody handles is reported twice, at its first chance and again as
    // unhandled, so the cases below use each prefix two times. The "#" is what WithoutAddresses
    // leaves of the address.
    const std::string subject = "TraceRun: exception 0x80000003 at 0x#, ";
    const std::string crash = "TraceRun: exception 0xC0000005 at 0x#, ";
    struct Case {
        std::wstring arguments;
        std::string output;
        DWORD exitCode;
    };
    const std::wstring traceSubject = Quoted(TestProgram(L"TraceSubject.exe"));
    // The two long texts do not fit the 16-bit length of a debug event: with the NUL they have
    // 65,537 and 70,004 characters, which would read as 1 and 4,468. The cases show that TraceRun
    // prints them whole in spite of that.
    const Case cases[] = {
        {traceSubject + L" accented", "caf\xC3\xA9\n", 0},
        {traceSubject + L" long 65536", Digits(65536) + "\n", 0},
        {traceSubject + L" long 70003", Digits(70003) + "\n", 0},
        // A breakpoint of the program's own is its own to handle, as without
        // a debugger: unhandled, it ends the program.
        {traceSubject + L" break",
         subject + "first chance\n" + subject + "unhandled: the program crashed\n",
         kTraceRunCrashed},
        {Quoted(TestProgram(L"Crash.exe")),
         crash + "first chance\n" + crash + "unhandled: the program crashed\n", kTraceRunCrashed},
        {L"/timeout:1 " + traceSubject + L" wait",
         "TraceRun: the program was still running after 1 seconds and was ended\n",
         kTraceRunTimedOut},
        {L"C:\\no\\such\\program.exe",
         "TraceRun: cannot start C:\\no\\such\\program.exe, error 2\n", kTraceRunCannotStart},
        {L"\"C:\\no\\such\\program.exe\" /wait",
         "TraceRun: cannot start C:\\no\\such\\program.exe, error 2\n", kTraceRunCannotStart},
    };
    for (const Case& c : cases) {
        DWORD exitCode = 0;
        std::string output = RunTraceRun(c.arguments, exitCode);
        // Addresses may differ from run to run and are masked in the real output, while the
        // expected text gets the CRLF line ends TraceRun writes to a pipe.
        EXPECT_EQ(Crlf(c.output), WithoutAddresses(output)) << testing::PrintToString(c.arguments);
        EXPECT_EQ(c.exitCode, exitCode) << testing::PrintToString(c.arguments);
    }
}

TEST(TraceRun, ShowsItsUsageForAMissingProgramOrABadOption) {
    const std::string usage = "usage: TraceRun.exe";
    // The bound follows from milliseconds in 32 bits: 4,294,967 seconds are 4,294,967,000 ms and
    // still fit below 4,294,967,296, while 4,294,968 seconds would wrap round to a very short
    // limit.
    const std::string timeout = "the time limit is a whole number of seconds from 1 to 4294967\n";
    const std::string show = "the window state is a number from 0 to 11\n";
    const std::string log = "the log is a path of 1 to 1023 characters\n";
    struct Case {
        const wchar_t* arguments;
        std::string first; // the line before the usage; empty: none
    };
    // Several numbers are picked to look valid once cut: 65536 is 0 in 16 bits, and 4294967295 is
    // -1 as a signed 32-bit value. They have to be refused by their full value, with the option
    // quoted in the message exactly as it was typed.
    const Case cases[] = {
        {L"", ""},
        {L"/timeout:5", ""},
        {L"\"\"", ""},
        {L"\"\" /q", ""},
        {L"/show:1 \"\"", ""},
        {L"/wait", ""},
        {L"/wait \"\"", ""},
        {L"/timeout:0 x.exe", "TraceRun: /timeout:0: " + timeout},
        {L"/timeout:soon x.exe", "TraceRun: /timeout:soon: " + timeout},
        {L"/timeout:4294968 x.exe", "TraceRun: /timeout:4294968: " + timeout},
        {L"/show: x.exe", "TraceRun: /show:: " + show},
        {L"/show:12 x.exe", "TraceRun: /show:12: " + show},
        {L"/show:65536 x.exe", "TraceRun: /show:65536: " + show},
        {L"/show:4294967295 x.exe", "TraceRun: /show:4294967295: " + show},
        {L"/show:99999999999 x.exe", "TraceRun: /show:99999999999: " + show},
        {L"/show:-1 x.exe", "TraceRun: /show:-1: " + show},
        {L"/show:3x x.exe", "TraceRun: /show:3x: " + show},
        {L"/log:x.txt", ""},
        {L"/log: x.exe", "TraceRun: /log:: " + log},
        {L"/log:\"\" x.exe", "TraceRun: /log:\"\": " + log},
        // A mistyped option is named, never started as the program.
        {L"/wiat Setup.exe", "TraceRun: unknown option /wiat\n"},
        {L"-wait Setup.exe", "TraceRun: unknown option -wait\n"},
        {L"/wait /timeout:5 /q Setup.exe", "TraceRun: unknown option /q\n"},
        {L"/waiting", "TraceRun: unknown option /waiting\n"},
        // Quoted whole, as script engines write a word, an option is the same.
        {L"\"/wiat\" Setup.exe", "TraceRun: unknown option \"/wiat\"\n"},
        {L"\"/timeout:0\" x.exe", "TraceRun: \"/timeout:0\": " + timeout},
        {L"\"/wait\"", ""},
        // A run keeps one log: a second is refused, never taken over the first.
        {L"/log:a.log /log:b.log x.exe",
         "TraceRun: /log:a.log and /log:b.log: a run keeps one log; give /log: once\n"},
        {L"\"/log:C:\\t\\Trace Run.log\" /wait /LOG:\"C:\\t\\x.log\" x.exe",
         "TraceRun: \"/log:C:\\t\\Trace Run.log\" and /LOG:\"C:\\t\\x.log\": a run keeps one log; "
         "give /log: once\n"},
    };
    for (const Case& c : cases) {
        DWORD exitCode = 0;
        std::string output = RunTraceRun(c.arguments, exitCode);
        EXPECT_EQ(static_cast<DWORD>(kTraceRunUsage), exitCode) << c.arguments;
        // What stands before the usage is compared whole, so an empty first means that the output
        // starts with the usage. If the usage is missing, find gives npos and the whole output is
        // compared and shown.
        EXPECT_EQ(Crlf(c.first), output.substr(0, output.find(usage))) << c.arguments;
        EXPECT_THAT(output, HasSubstr(usage)) << c.arguments;
    }
}

TEST(TraceRun, ShowsItsUsageWhenAskedForIt) {
    for (const wchar_t* arguments : {L"/?", L"/? Setup.exe", L"/wait /?", L"\"/?\""}) {
        // Starts at 1, so that the expected 0 has to come from the run. Asking for help succeeds,
        // while the same text shown for a mistake ends with kTraceRunUsage.
        DWORD exitCode = 1;
        std::string output = RunTraceRun(arguments, exitCode);
        EXPECT_EQ(0u, exitCode) << arguments;
        EXPECT_EQ(0u, output.find("usage: TraceRun.exe")) << arguments;
    }
}

TEST(TraceRun, LeavesTheProgramRunningWhenItIsEnded) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    Pipe pipe;
    // Output and errors share one pipe, so a message on either would show up in the text read
    // below.
    PROCESS_INFORMATION traceRun = StartTraceRun(
        Quoted(TestProgram(L"TraceSubject.exe")) + L" hold", pipe.writer.get(), pipe.writer.get());
    ScopedHandle process(traceRun.hProcess);
    // Once the first line is out, TraceRun is the program's debugger.
    EXPECT_THAT(ReadUntil(pipe.reader.get(), "holding\r\n", 30000), HasSubstr("holding"));
    LeftRunning program(traceRun.dwProcessId);
    // Windows by default ends a debugged program together with its debugger. The expectation after
    // this holds only if TraceRun has turned that off for the program it runs.
    TerminateProcess(process.get(), 1);
    WaitForExitCode(process.get());
    EXPECT_TRUE(program.StillRunning());
}

// \\.\kitfull: a link in the prefix's dosdevices folder to /dev/full, for
// the object's life. Only a device name: nothing deletes through it.
class FullDevice {
  public:
    FullDevice() {
        const std::string driveC = LinuxPath(L"C:\\");
        const size_t at = driveC.rfind("c:/");
        if (at == std::string::npos)
            return;
        link_ = driveC.substr(0, at) + "kitfull";
        // The options let ln replace a link left by an earlier run instead of failing on it or
        // following it. The condition passed along is the effect that counts, that the device can
        // be opened from here.
        RunLinux("/bin/ln", {"-sfn", "/dev/full", link_}, [this] { return Opens(); });
    }
    ~FullDevice() {
        if (!link_.empty())
            RunLinux("/bin/rm", {"-f", link_}, [this] { return !Opens(); });
    }
    FullDevice(const FullDevice&) = delete;
    FullDevice& operator=(const FullDevice&) = delete;
    // Each call opens the device anew and the caller owns the handle. The security attributes are
    // there for a handle that TraceRun is to inherit; the probe in Opens() passes null because its
    // handle stays in this process.
    HANDLE Open(SECURITY_ATTRIBUTES* security) const {
        return CreateFileW(L"\\\\.\\kitfull", GENERIC_WRITE, FILE_SHARE_WRITE, security,
                           OPEN_EXISTING, 0, nullptr);
    }

  private:
    bool Opens() const {
        ScopedHandle file(Open(nullptr));
        return file.valid();
    }
    std::string link_;
};

TEST(TraceRun, SaysOnceWhenItCannotWriteAndLeavesTheProgramRunning) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    Pipe closed; // nobody reads it
    // With the reading end gone, a write to the pipe fails instead of filling a buffer, which
    // gives the first case its ERROR_NO_DATA.
    closed.reader.reset();
    // A full disk, as Wine shows Linux's /dev/full: a device of the prefix
    // (no drive reaches the Linux root).
    FullDevice device;
    ScopedHandle full(device.Open(&inherit));
    ASSERT_TRUE(full.valid());
    struct Case {
        HANDLE output;
        DWORD error;
    };
    for (const Case& c :
         {Case{closed.writer.get(), ERROR_NO_DATA}, Case{full.get(), ERROR_DISK_FULL}}) {
        // The failure has to be told on the error output, since the standard output is the one
        // that is broken; a pipe for each case keeps the messages apart.
        Pipe errors;
        PROCESS_INFORMATION traceRun = StartTraceRun(
            Quoted(TestProgram(L"TraceSubject.exe")) + L" hold", c.output, errors.writer.get());
        ScopedHandle process(traceRun.hProcess);
        EXPECT_EQ(static_cast<DWORD>(kTraceRunWriteFailed), WaitForExitCode(process.get()));
        // Compared whole, so a second message, for instance one for each further failed write,
        // would fail the test.
        EXPECT_EQ("TraceRun: cannot write the trace (error " + std::to_string(c.error) +
                      "); stopped tracing and left the program running\r\n",
                  ReadAvailable(errors.reader.get()));
        // TraceRun has ended by now, but its process handle is still open, so its id cannot have
        // passed to another process and still finds the right child.
        LeftRunning program(traceRun.dwProcessId);
        EXPECT_TRUE(program.StillRunning());
    }
}

// The error RefusedCreateProcessW reports next; the test sets it before each run.
DWORD g_startError = 0;

BOOL WINAPI RefusedCreateProcessW(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                  BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                  LPPROCESS_INFORMATION) {
    // The process information is left as it was, as for any start that fails, so the caller has
    // the return value and the last error to go by.
    SetLastError(g_startError);
    return FALSE;
}

// This process's standard output goes into a pipe while this lives, or
// until Restore().
class CaughtStandardOutput {
  public:
    CaughtStandardOutput() {
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        // RunTraceRunHere reads nothing until the command has returned, so the command's output
        // has to fit in the pipe, for which 65,536 bytes are asked here; a write beyond its room
        // would wait for ever. The null security attributes keep started programs from inheriting
        // the writing end and holding the pipe open.
        EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16));
        reader_.reset(readEnd);
        writer_.reset(writeEnd);
        SetStdHandle(STD_OUTPUT_HANDLE, writer_.get());
    }
    ~CaughtStandardOutput() { Restore(); }
    CaughtStandardOutput(const CaughtStandardOutput&) = delete;
    CaughtStandardOutput& operator=(const CaughtStandardOutput&) = delete;

    HANDLE reader() const { return reader_.get(); }
    // Puts the standard output back and closes the pipe's writing end.
    void Restore() {
        // An empty writer_ marks the work as done, so the destructor can follow an explicit call
        // without setting the standard output again.
        if (!writer_)
            return;
        // Put back before the pipe is closed, so that the standard output does not name a closed
        // handle in between.
        SetStdHandle(STD_OUTPUT_HANDLE, standardOutput_);
        writer_.reset();
    }

  private:
    // Its initializer runs before the constructor's body, so it holds the handle from before the
    // pipe was put in its place. Assigned later, it would save the pipe itself.
    HANDLE standardOutput_ = GetStdHandle(STD_OUTPUT_HANDLE);
    ScopedHandle reader_;
    ScopedHandle writer_;
};

// Runs TraceRun in this process with standard output caught.
std::string RunTraceRunHere(const wchar_t* arguments, int& exitCode) {
    // The import swaps act on this process only, so tests that replace a system function have to
    // run the command here and not as TraceRun.exe.
    CaughtStandardOutput output;
    exitCode = TraceRunCommand(TraceRunCommandLine(arguments).c_str());
    // Comes before the reading: ReadToEnd waits for the pipe's end, which exists only once the
    // writing end is closed.
    output.Restore();
    return ReadToEnd(output.reader());
}

TEST(TraceRun, SaysWhatToDoWhenTheSystemRefusesToStartTheProgram) {
    ImportSwap swap(KIT_SLOT(CreateProcessW), RefusedCreateProcessW);
    struct Case {
        DWORD error;
        const char* advice; // null: none
        int exitCode;
    };
    const Case cases[] = {
        // ERROR_ELEVATION_REQUIRED: a deployment in the user's context.
        {740,
         "run TraceRun elevated (from a command prompt started with Run as administrator) "
         "or as the system account",
         kTraceRunNeedsElevation},
        {ERROR_NOT_SUPPORTED, "of the other size", kTraceRunCannotStart},
        {ERROR_ACCESS_DENIED, nullptr, kTraceRunCannotStart},
    };
    for (const Case& c : cases) {
        g_startError = c.error;
        int exitCode = 0;
        std::string output = RunTraceRunHere(L"Setup.exe /l*v log.txt", exitCode);
        EXPECT_EQ(c.exitCode, exitCode) << c.error;
        const std::string first =
            "TraceRun: cannot start Setup.exe, error " + std::to_string(c.error) + "\r\n";
        // An assertion and not an expectation, because substr below throws when its start lies
        // beyond the end of the output.
        ASSERT_EQ(first, output.substr(0, first.size()));
        std::string rest = output.substr(first.size());
        if (c.advice)
            EXPECT_THAT(rest, HasSubstr(c.advice)) << c.error;
        else
            EXPECT_EQ("", rest);
    }
}

TEST(TraceRun, LetsGoOfTheProgramOnAConsoleEvent) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    struct Case {
        DWORD controlEvent;
        const char* name;
    };
    const Case cases[] = {
        {CTRL_C_EVENT, "Ctrl+C"},
        {CTRL_BREAK_EVENT, "Ctrl+Break"},
        {CTRL_CLOSE_EVENT, "the console was closed"},
        {CTRL_SHUTDOWN_EVENT, "shutdown"},
    };
    const std::wstring arguments =
        TraceRunCommandLine(Quoted(TestProgram(L"TraceSubject.exe")) + L" hold");
    for (const Case& c : cases) {
        CaughtStandardOutput caught;
        int returned = 0;
        // The command returns only when the trace is over, so it runs on a second thread while
        // this one plays the part of the console's control handler.
        std::thread run([&] { returned = TraceRunCommand(arguments.c_str()); });
        // Once "holding" has arrived the program is known to run under TraceRun, so the stop meets
        // a trace in progress.
        std::string output = ReadUntil(caught.reader(), "holding\r\n", 30000);
        int exitCode = 0;
        EXPECT_TRUE(StopTraceRun(c.controlEvent, exitCode)) << c.name;
        // The thread writes returned through a reference; only after the join may it be read here.
        run.join();
        caught.Restore();
        EXPECT_EQ(kTraceRunStopped, exitCode) << c.name;
        EXPECT_EQ(kTraceRunStopped, returned) << c.name;
        output += ReadAvailable(caught.reader());
        EXPECT_EQ("holding\r\nTraceRun: " + std::string(c.name) +
                      ": stopped tracing; the program goes on running without TraceRun\r\n",
                  output);
        // TraceRun ran inside this process, so the test process is the parent of the program left
        // behind.
        LeftRunning program(GetCurrentProcessId());
        EXPECT_TRUE(program.StillRunning()) << c.name;
    }
}

// The output with each process id as "#".
std::string WithoutPids(std::string output) {
    // The marker "(PID " has five characters, and what follows up to the bracket becomes one "#":
    // "(PID 1234)" turns into "(PID #)". Ids differ in length from run to run, so masking them
    // also makes texts comparable position by position.
    for (size_t at = output.find("(PID "); at != std::string::npos;
         at = output.find("(PID ", at + 1)) {
        const size_t digits = at + 5;
        output.replace(digits, output.find(')', digits) - digits, "#");
    }
    return output;
}

// The process id in the line "TraceRun: started <name> (PID <id>)".
DWORD StartedPid(const std::string& output) {
    // The first such line decides when there are several. strtoul stops at the closing bracket,
    // and 0 stands for no line found.
    const size_t at = output.find("TraceRun: started ");
    return at == std::string::npos
               ? 0
               : static_cast<DWORD>(
                     strtoul(output.c_str() + output.find("(PID ", at) + 5, nullptr, 10));
}

TEST(TraceRun, WaitsForTheLastProcessTheProgramStartedAndExitsWithItsCode) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    const std::wstring subject = Quoted(TestProgram(L"TraceSubject.exe"));
    const std::string started = "TraceRun: started TraceSubject.exe (PID #)\n";
    const std::string noneRunning = "TraceRun: the program ended with 0 and no process it started "
                                    "was still running: no installation was opened\n";
    // The exit codes tell the processes apart: with "start 1500 3010" the program itself ends with
    // 0, so 3010 can only have come from its child, and the same command without /wait has to give
    // 0.
    struct Case {
        std::wstring arguments;
        std::string output;
        DWORD exitCode;
    };
    // TraceSubject's children end with 99 when they run under a debugger.
    const Case cases[] = {
        // The program ends at once; its child, the installation, 1.5 s later.
        {L"/wait " + subject + L" start 1500 3010",
         started + "TraceRun: the installation ended with 3010\n", 3010},
        // Without /wait: the program's own code, nothing about its child.
        {subject + L" start 1500 3010", "", 0},
        // A child it waited for itself is listed; the one it started last decides.
        {L"/WAIT " + subject + L" wait-then-start 1603 0",
         started + started + "TraceRun: TraceSubject.exe (PID #) ended with 1603\n" +
             "TraceRun: the installation ended with 0\n",
         0},
        // A child it waited for itself never decides, whatever its code.
        {L"/wait " + subject + L" waits 0 0",
         started + "TraceRun: TraceSubject.exe (PID #) ended with 0\n" + noneRunning, 247},
        {L"/wait " + subject + L" waits 0 1605",
         started + "TraceRun: TraceSubject.exe (PID #) ended with 1605\n" + noneRunning, 247},
        {L"/show:0 /wait " + subject + L" accented",
         "caf\xC3\xA9\nTraceRun: the program ended with 0 and started no process: no "
         "installation was opened\n",
         kTraceRunNoInstallation},
        // The limit covers the program and the installation together.
        {L"/wait /timeout:2 " + subject + L" start 600000 0",
         started + "TraceRun: the installation was still running after 2 seconds and was ended\n",
         kTraceRunTimedOut},
    };
    for (const Case& c : cases) {
        DWORD exitCode = 0;
        std::string output = RunTraceRun(c.arguments, exitCode);
        EXPECT_EQ(Crlf(c.output), WithoutPids(output)) << testing::PrintToString(c.arguments);
        EXPECT_EQ(c.exitCode, exitCode) << testing::PrintToString(c.arguments);
    }
}

TEST(TraceRun, TakesAnOptionQuotedOrNotAndPassesTheProgramsCommandLineAsWritten) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    const std::wstring subject = Quoted(TestProgram(L"TraceSubject.exe"));
    // The same text for each way of writing the options: if one were taken for the program's name
    // or passed on to it, the run would not reach these two lines.
    const std::string installation = "TraceRun: started TraceSubject.exe (PID #)\n"
                                     "TraceRun: the installation ended with 3010\n";
    // What PowerShell, .NET's ArgumentList, Python's subprocess and Wine write
    // for a word with a blank in it, and for any word quoted; the system's
    // splitting gives the same word either way.
    const std::wstring tail = L" command-line \"two  blanks\"  back\\\"slash \"\" end";
    struct Case {
        std::wstring arguments;
        std::string output;
        DWORD exitCode;
    };
    // In the command-line case the program prints the line it was given, so the double blanks, the
    // escaped quote and the empty argument have to arrive untouched; a line rebuilt from split
    // words would lose them. The iterator conversion narrows character by character and needs the
    // test program's path to be ASCII.
    const Case cases[] = {
        {L"\"/wait\" " + subject + L" start 1500 3010", installation, 3010},
        {L"\"/WAIT\" \"/timeout:60\" " + subject + L" start 1500 3010", installation, 3010},
        {L"/\"wait\" " + subject + L" start 1500 3010", installation, 3010},
        {L"\"/show:3\" " + Quoted(TestProgram(L"Chatter.exe")) + L" 7",
         "first line\nno line break\ntab\there \"quoted\" back\\slash %s 100%\nshow=3\n", 7},
        {L"\"/wait\"  " + subject + tail,
         std::string(subject.begin(), subject.end()) + std::string(tail.begin(), tail.end()) +
             "\nTraceRun: the program ended with 0 and started no process: no installation was "
             "opened\n",
         kTraceRunNoInstallation},
    };
    for (const Case& c : cases) {
        DWORD exitCode = 0;
        std::string output = RunTraceRun(c.arguments, exitCode);
        EXPECT_EQ(Crlf(c.output), WithoutPids(output)) << testing::PrintToString(c.arguments);
        EXPECT_EQ(c.exitCode, exitCode) << testing::PrintToString(c.arguments);
    }
}

TEST(TraceRun, LeavesTheInstallationRunningWhenStoppedWhileWaitingForIt) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    const std::wstring arguments = TraceRunCommandLine(
        L"/wait " + Quoted(TestProgram(L"TraceSubject.exe")) + L" start 600000 0");
    CaughtStandardOutput caught;
    int returned = 0;
    std::thread run([&] { returned = TraceRunCommand(arguments.c_str()); });
    // Reads up to the bracket and line end that close the "started" line, so that the process id
    // in it is complete.
    std::string output = ReadUntil(caught.reader(), ")\r\n", 30000);
    const DWORD pid = StartedPid(output);
    // Opened before the stop, so that the handle goes on naming this process whatever TraceRun
    // does with its own.
    ScopedHandle installation(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
    ASSERT_TRUE(installation.valid()) << output;
    // The program has ended by now: TraceRun waits for the installation.
    Sleep(1000);
    int exitCode = 0;
    EXPECT_TRUE(StopTraceRun(CTRL_C_EVENT, exitCode));
    run.join();
    caught.Restore();
    output += ReadAvailable(caught.reader());
    EXPECT_EQ(kTraceRunStopped, exitCode);
    EXPECT_EQ(kTraceRunStopped, returned);
    EXPECT_EQ(Crlf("TraceRun: started TraceSubject.exe (PID #)\n"
                   "TraceRun: Ctrl+C: stopped waiting; the installation goes on running without "
                   "TraceRun\n"),
              WithoutPids(output));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(installation.get(), 500));
    // The child was told to live 600,000 ms, ten minutes, and nothing else ends it.
    TerminateProcess(installation.get(), 1);
}

// State shared by the replaced wait and the replaced clock. Nothing sets these back, so another
// run that uses the two replacements in the same process would have to clear them first.
decltype(&::WaitForDebugEvent) g_realWaitForDebugEvent = nullptr;
decltype(&::GetTickCount) g_realGetTickCount = nullptr;
DEBUG_EVENT g_heldExit{};
bool g_exitHeld = false;
bool g_exitHandedOut = false;
DWORD g_clockAdvance = 0;

// The program's exit arrives in the moment the time limit passes: the first
// look after it finds nothing, and by the next one the limit has passed.
BOOL WINAPI WaitThatHoldsTheExit(LPDEBUG_EVENT event, DWORD milliseconds) {
    // The held event is handed out at the very next call, without asking the system, and only
    // once.
    if (g_exitHeld && !g_exitHandedOut) {
        *event = g_heldExit;
        g_exitHandedOut = true;
        return TRUE;
    }
    if (!g_realWaitForDebugEvent(event, milliseconds))
        return FALSE;
    if (event->dwDebugEventCode != EXIT_PROCESS_DEBUG_EVENT || g_exitHeld)
        return TRUE;
    // The program's exit is kept and the call reports a timeout, with the error the real function
    // sets for one. At the same moment the clock jumps 3,600,000 ms, far beyond the 60,000 ms
    // limit of the test. The runner thus learns that time is up while the exit is already there to
    // be fetched. The system waits meanwhile, since the event has not been continued.
    g_heldExit = *event;
    g_exitHeld = true;
    g_clockAdvance = 3600 * 1000;
    SetLastError(ERROR_SEM_TIMEOUT);
    return FALSE;
}

// Keeps the runner on WaitForDebugEvent where the system has the wide wait.
FARPROC WINAPI GetProcAddressWithoutWideWait(HMODULE module, LPCSTR name) {
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 && strcmp(name, "WaitForDebugEventEx") == 0)
        return nullptr;
    return g_realGetProcAddress(module, name);
}

DWORD WINAPI ClockThatJumps() {
    // The jump is 0 until the exit is held, so the clock runs true up to then. A sum beyond 32
    // bits wraps as the real tick count does, and unsigned differences stay right.
    return g_realGetTickCount() + g_clockAdvance;
}

TEST(TraceRun, KeepsTheCodeOfAProgramThatEndsJustBeforeItsLimit) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    ImportSwap lookUp(KIT_SLOT(GetProcAddress), GetProcAddressWithoutWideWait);
    g_realGetProcAddress = lookUp.original();
    ImportSwap wait(KIT_SLOT(WaitForDebugEvent), WaitThatHoldsTheExit);
    ImportSwap clock(KIT_SLOT(GetTickCount), ClockThatJumps);
    g_realWaitForDebugEvent = wait.original();
    g_realGetTickCount = clock.original();
    int exitCode = 0;
    std::string output = RunTraceRunHere(
        (L"/timeout:60 " + Quoted(TestProgram(L"Chatter.exe")) + L" 7").c_str(), exitCode);
    // Shows that the runner looked once more after its limit had passed; without this the right
    // code might have come by the ordinary way.
    EXPECT_TRUE(g_exitHandedOut);
    EXPECT_EQ(7, exitCode);
    EXPECT_THAT(output, Not(HasSubstr("still running")));
}

// State of the replaced wait below. An id of 0 means that the program's own creation has not been
// seen yet; like the held exit above, none of this is cleared after the run.
DWORD g_programId = 0;
bool g_childHeld = false;
bool g_childHandedOut = false;
bool g_programExitHandedOut = false;
DEBUG_EVENT g_heldChild{};

// The order Windows may report events in: a child's creation, which the
// system reports when its first thread starts, after the exit of the program
// that started it. The child's creation is held back until the program's exit
// has been handed out; the child waits meanwhile, as it does for a debugger.
BOOL WINAPI WaitThatReportsTheChildLate(LPDEBUG_EVENT event, DWORD milliseconds) {
    if (g_childHeld && g_programExitHandedOut && !g_childHandedOut) {
        *event = g_heldChild;
        g_childHandedOut = true;
        return TRUE;
    }
    if (!g_realWaitForDebugEvent(event, milliseconds))
        return FALSE;
    if (event->dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
        // The first creation reported is the program itself and passes through; the next one is
        // the child, which is kept back behind a pretended timeout. Creations after that pass as
        // they come.
        if (g_programId == 0) {
            g_programId = event->dwProcessId;
        } else if (!g_childHeld) {
            g_heldChild = *event;
            g_childHeld = true;
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
    }
    if (event->dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT && event->dwProcessId == g_programId)
        g_programExitHandedOut = true;
    return TRUE;
}

TEST(TraceRun, WaitsForAChildWhoseStartIsReportedAfterTheProgramsEnd) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    ImportSwap lookUp(KIT_SLOT(GetProcAddress), GetProcAddressWithoutWideWait);
    g_realGetProcAddress = lookUp.original();
    ImportSwap wait(KIT_SLOT(WaitForDebugEvent), WaitThatReportsTheChildLate);
    g_realWaitForDebugEvent = wait.original();
    int exitCode = 0;
    const std::string output = RunTraceRunHere(
        (L"/wait " + Quoted(TestProgram(L"TraceSubject.exe")) + L" start 1500 3010").c_str(),
        exitCode);
    // Without a held child the order under test never came about, and g_heldChild would have no
    // process to end below.
    ASSERT_TRUE(g_childHeld);
    EXPECT_TRUE(g_childHandedOut);
    // A child whose creation was never handed out was never let go either and would stay
    // suspended, so it is ended through the handle in the held event.
    if (!g_childHandedOut)
        TerminateProcess(g_heldChild.u.CreateProcessInfo.hProcess, 1);
    EXPECT_EQ(3010, exitCode);
    EXPECT_EQ(Crlf("TraceRun: started TraceSubject.exe (PID #)\n"
                   "TraceRun: the installation ended with 3010\n"),
              WithoutPids(output));
}

BOOL WINAPI RefusedLetGo(DWORD) {
    // ERROR_ACCESS_DENIED is 5, the very code the test below expects the child to end with.
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// A child that stayed attached could run under TraceRun for its ten minutes. The expected text has
// it ended with the error as its code, and a child that is no longer running does not count as an
// installation.
TEST(TraceRun, EndsAChildItCannotLetGoOf) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    ImportSwap letGo(KIT_SLOT(DebugActiveProcessStop), RefusedLetGo);
    int exitCode = 0;
    const std::string output = RunTraceRunHere(
        (L"/wait " + Quoted(TestProgram(L"TraceSubject.exe")) + L" start 600000 0").c_str(),
        exitCode);
    // Ended at once, with the reason as its code, long before the program.
    EXPECT_EQ(kTraceRunNoInstallation, exitCode);
    EXPECT_EQ(Crlf("TraceRun: started TraceSubject.exe (PID #)\n"
                   "TraceRun: TraceSubject.exe (PID #) ended with 5\n"
                   "TraceRun: the program ended with 0 and no process it started was still "
                   "running: no installation was opened\n"),
              WithoutPids(output));
}

TEST(TraceRun, EndsEverythingItFollowedAtTheLimit) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    // The installation waits for a process of its own, which TraceRun never
    // learns of.
    Pipe pipe;
    PROCESS_INFORMATION traceRun =
        StartTraceRun(L"/wait /timeout:6 " + Quoted(TestProgram(L"TraceSubject.exe")) +
                          L" start-waiting 600000 0",
                      pipe.writer.get(), pipe.writer.get());
    ScopedHandle process(traceRun.hProcess);
    std::string output = ReadUntil(pipe.reader.get(), ")\r\n", 30000);
    const DWORD installation = StartedPid(output);
    std::vector<DWORD> grandchildren;
    // Tries up to 100 times with 50 ms between them, about five seconds, because the installation
    // needs a moment to start its own process. That stays below the six-second limit, after which
    // there would be nothing left to find.
    for (int tries = 0; grandchildren.empty() && tries < 100; ++tries, Sleep(50))
        grandchildren = ChildProcesses(installation, L"TraceSubject.exe");
    ASSERT_EQ(1u, grandchildren.size()) << output;
    ScopedHandle grandchild(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchildren[0]));
    ASSERT_TRUE(grandchild.valid());
    EXPECT_EQ(static_cast<DWORD>(kTraceRunTimedOut), WaitForExitCode(process.get()));
    // TraceRun printed a "started" line for the installation alone, yet the process below it has
    // to end too. Ending only the processes it knows by id would leave this one running.
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(grandchild.get(), 5000));
    TerminateProcess(grandchild.get(), 1);
    output += ReadAvailable(pipe.reader.get());
    EXPECT_EQ(Crlf("TraceRun: started TraceSubject.exe (PID #)\n"
                   "TraceRun: the installation was still running after 6 seconds and was "
                   "ended\n"),
              WithoutPids(output));
}

// What "/wait" prints for the subject command "start 1500 3010", with bare line feeds and masked
// ids: callers pass it through Crlf and compare it with output that went through WithoutPids.
const std::string kStartedAndEnded = "TraceRun: started TraceSubject.exe (PID #)\n"
                                     "TraceRun: the installation ended with 3010\n";

// The line a run begins its log with, for TraceRun's whole command line, its
// date and time as "#".
std::string LogHeader(const std::wstring& commandLine) {
    // One UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair needs four for its
    // two units, so three times the length is enough. The extra byte gives &text[0] something to
    // point at even for an empty line, and resize then cuts the text to the bytes written.
    std::string text(commandLine.size() * 3 + 1, '\0');
    text.resize(WideCharToMultiByte(CP_UTF8, 0, commandLine.c_str(),
                                    static_cast<int>(commandLine.size()), &text[0],
                                    static_cast<int>(text.size()), nullptr, nullptr));
    return "####-##-## ##:##:## TraceRun " KIT_VERSION_TEXT ": " + text + "\r\n";
}

// A log with each digit where `expected` has a "#" as "#", so that the runs'
// dates and times compare.
std::string LikeExpected(std::string log, const std::string& expected) {
    // Works by position, so both texts have to line up: ids of varying length must already be
    // masked or be the same in both. Only digits are replaced; a letter where the date should be
    // stays and fails the comparison.
    for (size_t i = 0; i < log.size() && i < expected.size(); ++i) {
        if (expected[i] == '#' && log[i] >= '0' && log[i] <= '9')
            log[i] = '#';
    }
    return log;
}

// The line /wait prints when its standard output fails.
std::string PrintingStopped(DWORD error) {
    return "TraceRun: cannot write the trace (error " + std::to_string(error) +
           "); printing stopped, the run goes on\n";
}

TEST(TraceRun, WaitsWithTheInstallationsCodeWhateverBecomesOfItsOutput) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    Pipe closed; // nobody reads it
    closed.reader.reset();
    FullDevice device;
    ScopedHandle full(device.Open(&inherit));
    ASSERT_TRUE(full.valid());
    struct Case {
        const char* name;
        HANDLE output;
        DWORD error;
    };
    for (const Case& c : {Case{"closed pipe", closed.writer.get(), ERROR_NO_DATA},
                          Case{"full disk", full.get(), ERROR_DISK_FULL}}) {
        // A folder for each case, so that the log starts empty and holds the lines of one run.
        TempFolder folder;
        const std::wstring log = folder / L"trace.log";
        const std::wstring arguments = L"/log:" + log + L" /wait " +
                                       Quoted(TestProgram(L"TraceSubject.exe")) +
                                       L" start 1500 3010";
        Pipe errors;
        ScopedHandle process(StartTraceRun(arguments, c.output, errors.writer.get()).hProcess);
        // The installation's code has to come through although the output failed. Without /wait
        // the same two broken outputs make TraceRun give up with kTraceRunWriteFailed.
        EXPECT_EQ(3010u, WaitForExitCode(process.get())) << c.name;
        EXPECT_EQ(Crlf(PrintingStopped(c.error)), ReadAvailable(errors.reader.get())) << c.name;
        // The log holds every line, the note of the failed output included.
        const std::string expected = LogHeader(TraceRunCommandLine(arguments)) +
                                     Crlf(PrintingStopped(c.error) + kStartedAndEnded);
        // WithoutPids has to run first: it brings each id to one "#", after which the positions
        // agree with the expected text and LikeExpected can mask the date and time.
        EXPECT_EQ(expected, LikeExpected(WithoutPids(ReadWholeFile(log)), expected)) << c.name;
    }
}

TEST(TraceRun, WaitsWithTheInstallationsCodeWithoutStandardHandles) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    // As a service or an engine's agent may start it. Wine gives a program
    // started with null standard handles working ones, so TraceRun runs in
    // this process with its standard handles set to null.
    TempFolder folder;
    const std::wstring log = folder / L"trace.log";
    const std::wstring arguments =
        TraceRunCommandLine(L"/log:" + log + L" /wait " + Quoted(TestProgram(L"TraceSubject.exe")) +
                            L" start 1500 3010");
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, nullptr);
    const int exitCode = TraceRunCommand(arguments.c_str());
    // Put back before the first expectation, so that whatever follows in this process has its
    // standard handles again.
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    SetStdHandle(STD_ERROR_HANDLE, errors);
    EXPECT_EQ(3010, exitCode);
    // With both handles null the note about the failed output has nowhere to be printed, so the
    // log is the only place to look for it.
    const std::string expected =
        LogHeader(arguments) + Crlf(PrintingStopped(ERROR_INVALID_HANDLE) + kStartedAndEnded);
    EXPECT_EQ(expected, LikeExpected(WithoutPids(ReadWholeFile(log)), expected));
}

TEST(TraceRun, AppendsEverythingItPrintsToItsLog) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    TempFolder folder;
    // Text that is already there has to survive both runs; a log opened anew would lose it.
    folder.WriteFile(L"Trace Run.log", "an earlier run\r\n");
    const std::wstring log = folder / L"Trace Run.log";
    const std::wstring subject = Quoted(TestProgram(L"TraceSubject.exe"));
    DWORD exitCode = 0;
    const std::wstring first =
        L"/log:\"" + log + L"\" /wait " + subject + L" wait-then-start 1603 0";
    const std::string output = RunTraceRun(first, exitCode);
    EXPECT_EQ(0u, exitCode);
    EXPECT_EQ(Crlf("TraceRun: started TraceSubject.exe (PID #)\n"
                   "TraceRun: started TraceSubject.exe (PID #)\n"
                   "TraceRun: TraceSubject.exe (PID #) ended with 1603\n"
                   "TraceRun: the installation ended with 0\n"),
              WithoutPids(output));
    // Each run begins with its own line; the option quoted whole is the same.
    const std::wstring second = L"\"/log:" + log + L"\" " + subject + L" accented";
    EXPECT_EQ("caf\xC3\xA9\r\n", RunTraceRun(second, exitCode));
    // The first run's output goes in as it was printed, with its real process ids, so the log has
    // to repeat exactly what the run showed. That is why the comparison below leaves out
    // WithoutPids.
    const std::string expected = "an earlier run\r\n" + LogHeader(TraceRunCommandLine(first)) +
                                 output + LogHeader(TraceRunCommandLine(second)) +
                                 "caf\xC3\xA9\r\n";
    EXPECT_EQ(expected, LikeExpected(ReadWholeFile(log), expected));

    // A log that cannot be made is said once; the run goes on.
    const std::string trace = RunTraceRun(L"/log:\"" + (folder / L"no such folder\\x.log") +
                                              L"\" " + subject + L" accented",
                                          exitCode);
    EXPECT_EQ(0u, exitCode);
    EXPECT_EQ(Crlf("TraceRun: cannot open the log (error 3); the run goes on without it\n"
                   "caf\xC3\xA9\n"),
              trace);
}

TEST(TraceRun, GoesOnWhenAUserLogsOff) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    const std::wstring arguments = TraceRunCommandLine(
        L"/wait " + Quoted(TestProgram(L"TraceSubject.exe")) + L" start 1500 3010");
    CaughtStandardOutput caught;
    int returned = 0;
    std::thread run([&] { returned = TraceRunCommand(arguments.c_str()); });
    // The "started" line shows that the run is under way, so the logoff comes while the child is
    // still to be waited for.
    std::string output = ReadUntil(caught.reader(), ")\r\n", 30000);
    // In session 0 this comes whenever any user logs off.
    EXPECT_TRUE(TraceRunConsoleHandler(CTRL_LOGOFF_EVENT));
    // Nothing stops the run here: the thread ends by itself when the child does, 1.5 seconds after
    // its start, and a run given up at the logoff would not return 3010.
    run.join();
    caught.Restore();
    output += ReadAvailable(caught.reader());
    EXPECT_EQ(3010, returned);
    EXPECT_EQ(Crlf("TraceRun: started TraceSubject.exe (PID #)\n"
                   "TraceRun: the installation ended with 3010\n"),
              WithoutPids(output));
}

} // namespace
