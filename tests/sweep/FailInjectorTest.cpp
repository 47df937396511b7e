// FailInjector fails exactly the chosen call of a function, as the table of
// failure returns says, passes every other call through and counts them all.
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

InjectedRun RunSubject(const std::wstring& fail) {
    InjectedRun run;
    TempFolder temp;
    const std::wstring report = temp / L"report.txt";
    std::wstring line = Quoted(TestProgram(L"FailInjector.exe")) + L" /table:" +
                        TestProgram(L"failure_returns.txt") + L" /report:" + report +
                        (fail.empty() ? L"" : L" /fail:" + fail) + L" /timeout:60 " +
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

TEST(FailInjectorUsageTest, RefusesACallTheTableCannotFail) {
    // OutputDebugStringW has no failure return; a name without a row neither.
    for (const wchar_t* fail : {L"OutputDebugStringW:1", L"NoSuchFunction:1", L"CreateFileW:0"}) {
        const InjectedRun run = RunSubject(fail);
        EXPECT_EQ(2u, run.exitCode) << fail;
        EXPECT_TRUE(run.report.empty()) << fail;
    }
}

} // namespace
