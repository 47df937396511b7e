// FailInjector fails exactly the chosen call of a function, as the table of
// failure returns says, or ends the program there; passes every other call
// through, counts them all and logs where they lie among the trace lines.
#include "common/Scoped.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct InjectedRun {
    DWORD exitCode = 0;
    std::vector<std::string> report;
};

// option: /fail:NAME:K, /cut:NAME:K or nothing.
InjectedRun RunOption(const std::wstring& option) {
    InjectedRun run;
    TempFolder temp;
    const std::wstring report = temp / L"report.txt";
    std::wstring line = Quoted(TestProgram(L"FailInjector.exe")) + L" /table:" +
                        TestProgram(L"failure_returns.txt") + L" /report:" + report +
                        (option.empty() ? L"" : L" " + option) + L" /timeout:60 " +
                        Quoted(TestProgram(L"FailSubject.exe"));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
        ADD_FAILURE() << "FailInjector did not start: " << GetLastError();
        return run;
    }
    ScopedHandle process(started.hProcess);
    ScopedHandle thread(started.hThread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.get(), 90000));
    GetExitCodeProcess(process.get(), &run.exitCode);
    std::istringstream lines(ReadWholeFile(report));
    for (std::string item; std::getline(lines, item);)
        run.report.push_back(item);
    return run;
}

InjectedRun RunSubject(const std::wstring& fail) {
    return RunOption(fail.empty() ? fail : L"/fail:" + fail);
}

std::vector<std::string> Starting(const std::vector<std::string>& report, const std::string& kind) {
    std::vector<std::string> items;
    for (const std::string& item : report)
        if (item.compare(0, kind.size(), kind) == 0)
            items.push_back(item.substr(kind.size()));
    return items;
}

bool Has(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

struct FailCase {
    const char* name;
    const wchar_t* fail;
    // What the subject saw of each call (ERROR_SUCCESS and 1234: untouched).
    std::vector<std::string> trace;
    const char* failed;
};

void PrintTo(const FailCase& failCase, std::ostream* out) {
    *out << failCase.name;
}

// The subject's outcomes with nothing failing, and with call `call` of
// `function` failing as `failed` (the result and the last error).
std::vector<std::string> Outcomes(const std::string& function = {}, int call = 0,
                                  const std::string& failed = {}) {
    const std::pair<const char*, int> calls[] = {
        {"GetFileAttributesW", 3}, {"CreateFileW", 2}, {"RegOpenKeyExW", 2}, {"CoInitializeEx", 2}};
    std::vector<std::string> outcomes;
    for (const auto& [name, count] : calls)
        for (int i = 1; i <= count; ++i)
            outcomes.push_back(std::string(name) + " " + std::to_string(i) + ": " +
                               (name == function && i == call ? "failed " + failed : "ok"));
    return outcomes;
}

const FailCase kCases[] = {
    {"NothingFails", L"", Outcomes(), nullptr},
    // A DWORD result and the last error the table gives.
    {"SecondCallOfGetFileAttributes", L"GetFileAttributesW:2",
     Outcomes("GetFileAttributesW", 2, "0xFFFFFFFF 5"), "GetFileAttributesW 2"},
    // A handle as wide as a pointer.
    {"FirstCallOfCreateFile", L"CreateFileW:1", Outcomes("CreateFileW", 1, "0x0 5"),
     "CreateFileW 1"},
    // The registry reports its error as the result and leaves the last error.
    {"SecondCallOfRegOpenKeyEx", L"RegOpenKeyExW:2", Outcomes("RegOpenKeyExW", 2, "0x5 1234"),
     "RegOpenKeyExW 2"},
    {"FailingHresult", L"CoInitializeEx:1", Outcomes("CoInitializeEx", 1, "0x8007000E 1234"),
     "CoInitializeEx 1"},
    // CoInitializeEx comes through the delay-import table: its slot still
    // leads through the thunk once its library has been loaded.
    {"SecondCallOfADelayedImport", L"CoInitializeEx:2",
     Outcomes("CoInitializeEx", 2, "0x8007000E 1234"), "CoInitializeEx 2"},
    // Its library cannot be loaded: the call fails as the function fails, and
    // the next call loads the library.
    {"LibraryThatCannotBeLoaded", L"LoadLibraryW:1",
     Outcomes("CoInitializeEx", 1, "0x8007007E 126"), "LoadLibraryW 1"},
    // A call number past the last call fails nothing.
    {"CallThatNeverComes", L"GetFileAttributesW:4", Outcomes(), nullptr},
};

class FailInjectorTest : public testing::TestWithParam<FailCase> {};

TEST_P(FailInjectorTest, FailsTheChosenCallAsTheTableSaysAndCountsEveryCall) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    const FailCase& failCase = GetParam();
    const InjectedRun run = RunSubject(failCase.fail);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(failCase.trace, Starting(run.report, "trace "));
    EXPECT_EQ(std::vector<std::string>{"exit 7"}, Starting(run.report, "end "));
    const std::vector<std::string> counts = Starting(run.report, "count ");
    EXPECT_TRUE(Has(counts, "GetFileAttributesW 3"));
    EXPECT_TRUE(Has(counts, "CreateFileW 2"));
    EXPECT_TRUE(Has(counts, "RegOpenKeyExW 2"));
    EXPECT_TRUE(Has(counts, "CoInitializeEx 2"));
    const std::vector<std::string> failed = Starting(run.report, "failed ");
    if (failCase.failed == nullptr)
        EXPECT_TRUE(failed.empty());
    else
        EXPECT_EQ(std::vector<std::string>{failCase.failed}, failed);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailInjectorTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FailCase>& info) {
                             return std::string(info.param.name);
                         });

// The line before a trace line logs the calls made since the one before it.
TEST(FailInjectorCallLogTest, LogsTheCallsBetweenTraceLines) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    const InjectedRun run = RunSubject(L"");
    const auto traced = std::find(run.report.begin(), run.report.end(), "trace CreateFileW 2: ok");
    ASSERT_NE(run.report.end(), traced);
    ASSERT_NE(run.report.begin(), traced);
    const std::string log = *(traced - 1) + " ";
    EXPECT_EQ(0u, log.find("calls ")) << log;
    EXPECT_NE(std::string::npos, log.find(" CreateFileW 2 ")) << log;
    EXPECT_EQ(std::string::npos, log.find(" GetFileAttributesW ")) << log;
}

// A cut call ends the program before it takes effect: no outcome of it or
// after it shows, and the report says where the program was ended.
TEST(FailInjectorCutTest, EndsTheProgramAtTheChosenCall) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    const struct {
        const wchar_t* cut;
        size_t outcomesShown;
        const char* where;
    } cases[] = {
        {L"/cut:CreateFileW:2", 4, "CreateFileW 2"},
        // A function the table never fails, in the middle of the first outcome.
        {L"/cut:OutputDebugStringW:1", 0, "OutputDebugStringW 1"},
        {L"/cut:CoInitializeEx:1", 7, "CoInitializeEx 1"},
    };
    const std::vector<std::string> all = Outcomes();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.where));
        const InjectedRun run = RunOption(c.cut);
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + c.outcomesShown),
                  Starting(run.report, "trace "));
        EXPECT_EQ(std::vector<std::string>{"cut"}, Starting(run.report, "end "));
        EXPECT_EQ(std::vector<std::string>{c.where}, Starting(run.report, "cut "));
        EXPECT_TRUE(Starting(run.report, "failed ").empty());
    }
    // The same call past the last one ends nothing.
    const InjectedRun run = RunOption(L"/cut:CreateFileW:3");
    EXPECT_EQ(std::vector<std::string>{"exit 7"}, Starting(run.report, "end "));
    EXPECT_TRUE(Starting(run.report, "cut ").empty());
}

TEST(FailInjectorUsageTest, RefusesACallTheTableCannotFail) {
    // OutputDebugStringW has no failure return; a name without a row neither.
    for (const wchar_t* fail : {L"OutputDebugStringW:1", L"NoSuchFunction:1", L"CreateFileW:0"}) {
        const InjectedRun run = RunSubject(fail);
        EXPECT_EQ(2u, run.exitCode) << fail;
        EXPECT_TRUE(run.report.empty()) << fail;
    }
}

} // namespace
