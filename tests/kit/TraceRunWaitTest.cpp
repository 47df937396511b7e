// TraceRun /wait as deployment engines run the kit: Setup through TraceRun,
// Wine's own package engine and real packages, each on a machine of its own.
// TraceRun exits with the code of the installation Setup opened, once that
// installation has ended.
#include "tests/kit/KitRun.h"
#include "tests/support/DialogCloser.h"
#include "tests/support/PackageEngine.h"
#include "tests/support/RestartPendingMachine.h"
#include "tests/support/SetupStage.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceRunProcess.h"
#include "tools/TraceRunCommand.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

// How long TraceRun may take for Setup and the installation together.
constexpr DWORD kWaitTimeoutMs = kSetupTimeoutMs + kInstallTimeoutMs;

// TraceRun's own lines in its output, without their line ends, each process
// id and the code of each process listed as ended as "#".
std::vector<std::string> TraceRunLines(const std::string& output) {
    static const std::regex pid("\\(PID [0-9]+\\)");
    static const std::regex code("\\) ended with [0-9]+$");
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("TraceRun: ", 0) == 0)
            lines.push_back(std::regex_replace(std::regex_replace(line, pid, "(PID #)"), code,
                                               ") ended with #"));
    }
    return lines;
}

// "TraceRun /wait <Setup> <arguments>", run to its end.
std::string RunSetupAndWait(const SetupStage& stage, const std::wstring& arguments,
                            DWORD& exitCode) {
    return RunTraceRun(L"/wait " + Quoted(stage.setup()) + L" " + arguments, exitCode,
                       kWaitTimeoutMs);
}

TEST(TraceRunWait, EndsWhenTheUpgradeHasEndedWithTheInstallationsCode) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    ASSERT_EQ(0, RunPackageEngine(L"/i " + Quoted(FixturePackage(L"2.0.4")) + L" /qn"));
    SetupStage stage(L"Ferrolux Kit", FixturePackage(L"2.1.0"), kEngineOpenCommand);
    DWORD exitCode = 99;
    const std::string output = RunSetupAndWait(stage, L"/qn", exitCode);
    // At the moment TraceRun ends, with no further wait.
    EXPECT_EQ(L"2.1.0", UninstallEntryVersion(kNewProductCode));
    EXPECT_EQ(L"", UninstallEntryVersion(kEarlierProductCode));
    EXPECT_EQ(0u, exitCode) << output;
    // Setup's two engine runs, which it waited for itself, are listed; the
    // package it opened last decides.
    EXPECT_EQ((std::vector<std::string>{
                  "TraceRun: started msiexec.exe (PID #)",
                  "TraceRun: started msiexec.exe (PID #)",
                  "TraceRun: started msiexec.exe (PID #)",
                  "TraceRun: msiexec.exe (PID #) ended with #",
                  "TraceRun: msiexec.exe (PID #) ended with #",
                  "TraceRun: the installation ended with 0",
              }),
              TraceRunLines(output))
        << output;
}

struct PackageCase {
    const char* name;
    const wchar_t* package; // built for the tests
    DWORD exitCode;         // the engine's, passed on by TraceRun
    const wchar_t* installedVersion;
};

void PrintTo(const PackageCase& c, std::ostream* out) {
    *out << c.name;
}

const PackageCase kPackages[] = {
    // An error custom action: the engine rolls the installation back.
    {"Fails", L"2.1.0-fails", 1603, L""},
    // ScheduleReboot, restarts suppressed with /norestart.
    {"AsksForARestart", L"2.1.0-restart", 3010, L"2.1.0"},
};

class TraceRunWaitPackage : public testing::TestWithParam<PackageCase> {};

TEST_P(TraceRunWaitPackage, ExitsWithTheCodeOfTheInstallation) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    const PackageCase& c = GetParam();
    SetupStage stage(L"Ferrolux Kit", FixturePackage(c.package), kEngineOpenCommand);
    DWORD exitCode = 0;
    const std::string output = RunSetupAndWait(stage, L"/qn /norestart", exitCode);
    EXPECT_EQ(c.exitCode, exitCode) << output;
    EXPECT_EQ((std::vector<std::string>{
                  "TraceRun: started msiexec.exe (PID #)",
                  "TraceRun: the installation ended with " + std::to_string(c.exitCode),
              }),
              TraceRunLines(output));
    EXPECT_EQ(c.installedVersion, UninstallEntryVersion(kNewProductCode));
}

INSTANTIATE_TEST_SUITE_P(Kit, TraceRunWaitPackage, testing::ValuesIn(kPackages),
                         [](const testing::TestParamInfo<PackageCase>& info) {
                             return std::string(info.param.name);
                         });

struct NoInstallationCase {
    const char* name;
    bool restartPending; // else: a kit folder without its package
};

void PrintTo(const NoInstallationCase& c, std::ostream* out) {
    *out << c.name;
}

const NoInstallationCase kNoInstallation[] = {
    {"RestartPending", true},
    {"NoPackage", false},
};

class TraceRunWaitNoInstallation : public testing::TestWithParam<NoInstallationCase> {};

TEST_P(TraceRunWaitNoInstallation, SaysNoInstallationWasOpenedWithItsOwnCode) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    const NoInstallationCase& c = GetParam();
    if (c.restartPending) {
        LayOutRestartPendingMachine({});
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(StartChargingDriver()) << "the driver stand-in did not start";
    }
    SetupStage stage(L"Ferrolux Kit", c.restartPending ? FixturePackage(L"2.1.0") : L"",
                     kEngineOpenCommand);
    // The restart warning, answered.
    DialogCloser boxes(DialogCloser::Scope::AnyProcess);
    DWORD exitCode = 0;
    const std::string output = RunSetupAndWait(stage, L"/qn", exitCode);
    EXPECT_EQ(static_cast<DWORD>(kTraceRunNoInstallation), exitCode) << output;
    EXPECT_EQ((std::vector<std::string>{"TraceRun: the program ended with 0 and started no "
                                        "process: no installation was opened"}),
              TraceRunLines(output));
    EXPECT_EQ(c.restartPending ? 1u : 0u, boxes.closed().size());
    EXPECT_EQ(L"", UninstallEntryVersion(kNewProductCode));
}

INSTANTIATE_TEST_SUITE_P(Kit, TraceRunWaitNoInstallation, testing::ValuesIn(kNoInstallation),
                         [](const testing::TestParamInfo<NoInstallationCase>& info) {
                             return std::string(info.param.name);
                         });

// 2.0.4 installed, and a kit whose data\409.msi is missing, not a package
// the package engine accepts, or not a file at all: Setup keeps 2.0.4, and
// TraceRun reports no success.
struct KeptCase {
    const char* name;
    enum { kMissing, kText, kCutShort, kFolder } package;
    std::vector<std::string> traceRunLines;
    DWORD exitCode;
    // Setup's trace line that says so, around the package's path.
    const char* keptBefore;
    const char* keptAfter;
};

void PrintTo(const KeptCase& c, std::ostream* out) {
    *out << c.name;
}

const char kNoInstallationLine[] =
    "TraceRun: the program ended with 0 and started no process: no installation was opened";
// The package engine is started on a file Setup did not take for a package
// and refuses it (Wine's engine with 1627, ERROR_FUNCTION_FAILED).
const std::vector<std::string> kRefusedLines = {"TraceRun: started msiexec.exe (PID #)",
                                                "TraceRun: the installation ended with 1627"};

const KeptCase kKept[] = {
    {"NoPackage",
     KeptCase::kMissing,
     {kNoInstallationLine},
     static_cast<DWORD>(kTraceRunNoInstallation),
     "Installed version kept: ",
     " is missing or not a package"},
    {"NotAPackage", KeptCase::kText, kRefusedLines, 1627,
     "Installed version kept: ", " is missing or not a package"},
    // An interrupted copy of the kit: the package's first kilobyte, which
    // begins with the compound file's signature as a whole one does.
    {"CutShort", KeptCase::kCutShort, kRefusedLines, 1627,
     "Installed version kept: ", " is missing or not a package"},
    // Never opened: Explorer would show the folder, and the run would pass
    // for an installation.
    {"AFolder",
     KeptCase::kFolder,
     {kNoInstallationLine},
     static_cast<DWORD>(kTraceRunNoInstallation),
     "",
     " is not a file: nothing is removed or opened"},
};

class TraceRunWaitKept : public testing::TestWithParam<KeptCase> {};

TEST_P(TraceRunWaitKept, KeepsTheInstalledVersionAndReportsNoSuccess) {
    KIT_SKIP_WITHOUT_DEBUG_EVENTS();
    const KeptCase& c = GetParam();
    ASSERT_EQ(0, RunPackageEngine(L"/i " + Quoted(FixturePackage(L"2.0.4")) + L" /qn"));
    TempFolder files;
    if (c.package == KeptCase::kText)
        files.WriteFile(L"409.msi", "not a package");
    if (c.package == KeptCase::kCutShort)
        files.WriteFile(L"409.msi", ReadWholeFile(FixturePackage(L"2.1.0")).substr(0, 1024));
    const bool file = c.package == KeptCase::kText || c.package == KeptCase::kCutShort;
    SetupStage stage(L"Ferrolux Kit", file ? files / L"409.msi" : L"", kEngineOpenCommand);
    if (c.package == KeptCase::kFolder) {
        CreateDirectoryW((stage.kitFolder() + L"\\data").c_str(), nullptr);
        ASSERT_TRUE(CreateDirectoryW(stage.package().c_str(), nullptr));
    }
    DWORD exitCode = 0;
    const std::string output = RunSetupAndWait(stage, L"/qn /norestart", exitCode);
    EXPECT_EQ(c.exitCode, exitCode) << output;
    EXPECT_EQ(c.traceRunLines, TraceRunLines(output)) << output;
    std::string package;
    for (wchar_t ch : stage.package())
        package += static_cast<char>(ch);
    EXPECT_NE(std::string::npos, output.find(std::string("<FerroluxApp><MSIstarter> ") +
                                             c.keptBefore + package + c.keptAfter))
        << output;
    EXPECT_EQ(L"2.0.4", UninstallEntryVersion(kEarlierProductCode));
    EXPECT_TRUE(FileExists(ProductFolder() + L"\\Release 2.0.4.txt"));
    EXPECT_EQ(L"", UninstallEntryVersion(kNewProductCode));
}

INSTANTIATE_TEST_SUITE_P(Kit, TraceRunWaitKept, testing::ValuesIn(kKept),
                         [](const testing::TestParamInfo<KeptCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
