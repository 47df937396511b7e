// The debug-string runner, on its own and as the TraceRun tool.
#include "tests/support/ImportSlot.h"
#include "tests/support/ProgramRunner.h"
#include "tools/TraceRunCommand.h"

#include "common/Scoped.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

KIT_IMPORT_SLOT(GetProcAddress);
KIT_IMPORT_SLOT(CreateProcessW);

namespace {

using ::testing::HasSubstr;

const std::vector<std::wstring> kChatter = {
    L"first line\n",
    L"no line break",
    L"tab\there \"quoted\" back\\slash %s 100%\n",
};

TEST(RunProgram, ReturnsTheDebugStringsInOrderWithTheExitCodeAndShowCommand) {
    ProgramRun run = RunProgram(Quoted(TestProgram(L"Chatter.exe")) + L" 3000000000", SW_HIDE);
    ASSERT_TRUE(run.result.started);
    EXPECT_EQ(3000000000u, run.result.exitCode); // the full code, not its low byte
    std::vector<std::wstring> expected = kChatter;
    expected.push_back(L"show=0\n");
    EXPECT_EQ(expected, run.lines);

    run = RunProgram(Quoted(TestProgram(L"Chatter.exe")));
    ASSERT_EQ(4u, run.lines.size());
    EXPECT_EQ(L"show=-1\n", run.lines[3]);
}

TEST(RunProgram, ReportsAProgramThatCannotStart) {
    ProgramRun run = RunProgram(L"C:\\no\\such\\program.exe");
    EXPECT_FALSE(run.result.started);
    EXPECT_NE(0u, run.result.error);
}

// The text TraceSubject sends for "long N" or "wide N".
std::string Digits(size_t length) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>('0' + i % 10);
    return text;
}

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
    void Text(const wchar_t* piece, size_t length, DebugTextEnd end) override {
        line_.append(piece, length);
        if (end == DebugTextEnd::More)
            return;
        EXPECT_EQ(DebugTextEnd::Complete, end);
        lines.push_back(line_);
        line_.clear();
    }
    void Exception(DWORD code, const void*, bool) override { exceptions.push_back(code); }

    std::vector<std::wstring> lines;
    std::vector<DWORD> exceptions;

  private:
    std::wstring line_;
};

decltype(&::GetProcAddress) g_realGetProcAddress = nullptr;
bool g_wideWaitHandedOut = false;

// What Windows 10 hands a debugger that waits with WaitForDebugEventEx when
// the program sends a wide string: an output event for the wide string as
// sent, its length cut to 16 bits. Wine delivers the exception that carries
// it as it is; this makes it into the event.
BOOL WINAPI WaitForDebugEventEx(LPDEBUG_EVENT event, DWORD milliseconds) {
    if (!WaitForDebugEvent(event, milliseconds))
        return FALSE;
    const EXCEPTION_RECORD record = event->u.Exception.ExceptionRecord;
    if (event->dwDebugEventCode == EXCEPTION_DEBUG_EVENT && record.ExceptionCode == 0x4001000A) {
        event->dwDebugEventCode = OUTPUT_DEBUG_STRING_EVENT;
        event->u.DebugString.lpDebugStringData =
            reinterpret_cast<LPSTR>(record.ExceptionInformation[1]);
        event->u.DebugString.fUnicode = 1;
        event->u.DebugString.nDebugStringLength = LOWORD(record.ExceptionInformation[0]);
    }
    return TRUE;
}

FARPROC WINAPI GetProcAddressOfWindows10(HMODULE module, LPCSTR name) {
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 &&
        strcmp(name, "WaitForDebugEventEx") == 0) {
        g_wideWaitHandedOut = true;
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(WaitForDebugEventEx));
    }
    return g_realGetProcAddress(module, name);
}

TEST(RunWithDebugStrings, TakesWideStringsWholeWhereTheSystemOffersThem) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    ImportSwap swap(KIT_SLOT(GetProcAddress), GetProcAddressOfWindows10);
    g_realGetProcAddress = swap.original();
    for (size_t length : {4u, 70004u}) { // 70,005 with the NUL is 4,469 in 16 bits
        g_wideWaitHandedOut = false;
        const std::wstring commandLine =
            Quoted(TestProgram(L"TraceSubject.exe")) + L" wide " + std::to_wstring(length);
        DebugRunOptions options;
        options.commandLine = commandLine.c_str();
        options.timeoutMs = 60000;
        RunRecord record;
        DebugRunResult result = RunWithDebugStrings(options, record);
        EXPECT_TRUE(g_wideWaitHandedOut);
        EXPECT_EQ(0u, result.exitCode);
        EXPECT_EQ(std::vector<std::wstring>{WideText(length)}, record.lines) << length;
        EXPECT_TRUE(record.exceptions.empty());
    }
}

// Everything written to a pipe until its last writer closes it.
std::string ReadToEnd(HANDLE reader) {
    std::string output;
    char chunk[512];
    DWORD read = 0;
    while (ReadFile(reader, chunk, sizeof(chunk), &read, nullptr) && read > 0)
        output.append(chunk, read);
    return output;
}

// Runs TraceRun with the given arguments and returns what it printed.
std::string RunTraceRun(const std::wstring& arguments, DWORD& exitCode) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    ScopedHandle reader(readEnd);
    ScopedHandle writer(writeEnd);
    SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writer.get();
    startup.hStdError = writer.get();
    std::wstring commandLine = Quoted(DistProgram(L"TraceRun.exe")) + L" " + arguments;
    PROCESS_INFORMATION started{};
    EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started));
    ScopedHandle process(started.hProcess);
    ScopedHandle thread(started.hThread);
    writer.reset();
    std::string output = ReadToEnd(reader.get());
    WaitForSingleObject(process.get(), 30000);
    GetExitCodeProcess(process.get(), &exitCode);
    return output;
}

// The output with the hexadecimal digits of each exception address as "#".
std::string WithoutAddresses(std::string output) {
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
    std::string output =
        RunTraceRun(L"/show:3 " + Quoted(TestProgram(L"Chatter.exe")) + L" 7", exitCode);
    EXPECT_EQ(7u, exitCode);
    EXPECT_EQ("first line\n"
              "no line break\n"
              "tab\there \"quoted\" back\\slash %s 100%\n"
              "show=3\n",
              output);
}

TEST(TraceRun, ShowsWhatTheProgramDidAsItHappened) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    const std::string subject = "TraceRun: exception 0x80000003 at 0x#, ";
    const std::string crash = "TraceRun: exception 0xC0000005 at 0x#, ";
    struct Case {
        std::wstring arguments;
        std::string output;
        DWORD exitCode;
    };
    const std::wstring traceSubject = Quoted(TestProgram(L"TraceSubject.exe"));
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
        {L"C:\\no\\such\\program.exe", "TraceRun: cannot start the program, error 2\n",
         kTraceRunCannotStart},
    };
    for (const Case& c : cases) {
        DWORD exitCode = 0;
        std::string output = RunTraceRun(c.arguments, exitCode);
        EXPECT_EQ(c.output, WithoutAddresses(output)) << testing::PrintToString(c.arguments);
        EXPECT_EQ(c.exitCode, exitCode) << testing::PrintToString(c.arguments);
    }
}

TEST(TraceRun, ShowsItsUsageForAMissingProgramOrABadOption) {
    for (const wchar_t* arguments :
         {L"", L"/timeout:5", L"/timeout:0 x.exe", L"/timeout:soon x.exe", L"/show: x.exe",
          L"/timeout:4294968 x.exe"}) {
        DWORD exitCode = 0;
        std::string output = RunTraceRun(arguments, exitCode);
        EXPECT_EQ(static_cast<DWORD>(kTraceRunUsage), exitCode) << arguments;
        EXPECT_THAT(output, HasSubstr("usage: TraceRun.exe")) << arguments;
    }
}

DWORD g_startError = 0;

BOOL WINAPI RefusedCreateProcessW(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                  BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                  LPPROCESS_INFORMATION) {
    SetLastError(g_startError);
    return FALSE;
}

// Runs TraceRun in this process with standard output caught.
std::string RunTraceRunHere(const wchar_t* arguments, int& exitCode) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16));
    ScopedHandle reader(readEnd);
    ScopedHandle writer(writeEnd);
    HANDLE standardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, writer.get());
    exitCode = TraceRunCommand(arguments);
    SetStdHandle(STD_OUTPUT_HANDLE, standardOutput);
    writer.reset();
    return ReadToEnd(reader.get());
}

TEST(TraceRun, SaysWhatToDoWhenTheSystemRefusesToStartTheProgram) {
    ImportSwap swap(KIT_SLOT(CreateProcessW), RefusedCreateProcessW);
    struct Case {
        DWORD error;
        const char* advice; // null: none
    };
    const Case cases[] = {
        {740, "elevated command prompt"}, // ERROR_ELEVATION_REQUIRED,
        {ERROR_NOT_SUPPORTED, "of the other size"},
        {ERROR_ACCESS_DENIED, nullptr},
    };
    for (const Case& c : cases) {
        g_startError = c.error;
        int exitCode = 0;
        std::string output = RunTraceRunHere(L"Setup.exe /l*v log.txt", exitCode);
        EXPECT_EQ(kTraceRunCannotStart, exitCode);
        const std::string first =
            "TraceRun: cannot start the program, error " + std::to_string(c.error) + "\n";
        ASSERT_EQ(first, output.substr(0, first.size()));
        std::string rest = output.substr(first.size());
        if (c.advice)
            EXPECT_THAT(rest, HasSubstr(c.advice)) << c.error;
        else
            EXPECT_EQ("", rest);
    }
}

} // namespace
