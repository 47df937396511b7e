// WindowsChecks: the kit's shipped programs checked whole on a disposable
// Windows machine, run there as an administrator with the programs, the test
// programs and the test packages beside it (./kit windows-bundle). Under Wine
// (./kit test) the checks Wine cannot show are skipped with Wine's reason.
// One line per check, then "N passed, M failed" (and the skipped ones), then
// what the run left changed on the machine. Exit code 0 when nothing failed.
#include "tests/windows/CheckMachine.h"
#include "tests/windows/Checks.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct CheckCase {
    const char* name;
    void (*run)();
    // Why Wine cannot show it (design notes: "Where Wine differs"); null
    // where it can, and the check must pass there.
    const char* wineReason;
};

const CheckCase kChecks[] = {
    {"fresh machine: Setup opens the package with its arguments, 2.1.0 installed",
     CheckFreshMachine, nullptr},
    {"2.0.4 from the real package engine, tray running: close request posted, replaced by 2.1.0",
     CheckEngineInstalledVersion, nullptr},
    {"2.0.4 with a kit whose package is not whole (1 KB of it, text, a folder, missing): 2.0.4 "
     "kept",
     CheckBadPackageKeepsVersion, nullptr},
    {"script-installed 2.0.3 with shortcut, entry, tray running: replaced by 2.1.0",
     CheckScriptInstalledVersion, nullptr},
    {"2.0.3 with a read-only and a held file: wholly gone or still findable",
     CheckScriptInstalledWithHeldFile, nullptr},
    {"2.0.3 with a junction inside: the junction's target untouched",
     CheckScriptInstalledWithJunction,
     "Wine 8 makes no junctions (FSCTL_SET_REPARSE_POINT is not implemented)"},
    {"2.0.3 whose shortcut leads through a subst letter into the Windows folder: kept",
     CheckScriptInstalledThroughDriveLetter,
     "Wine presents a drive letter onto a folder as a volume of its own"},
    {"2.0.3 with a folder owned by SYSTEM whose rules shut everyone out: removed",
     CheckScriptInstalledWithClosedAccess, "Wine enforces no access rules"},
    {"2.0.4 while another installation runs (1618): 2.0.4 still installed",
     CheckAnotherInstallationRunning, "Wine cannot produce 1618 (another installation running)"},
    {"Setup started from \\\\localhost\\share: 2.1.0 installed", CheckSetupFromShare,
     "Wine serves no shares (NetShareAdd) and names a program on one UNC\\..."},
    {"Setup from a standard user's token: refused with 740", CheckSetupNeedsElevation,
     "Wine cannot produce 740 (elevation required)"},
    {"TraceRun /wait Setup.exe /qn: exits with the installation's own code (1603, 0)",
     CheckTraceRunWait, nullptr},
    {"Launcher registers the logon task: command line, trigger, run level read back",
     CheckLauncherRegistersLogonTask, "Wine's Task Scheduler refuses a logon trigger (E_NOTIMPL)"},
    {"Launcher removes the older task \"FerroluxApp\"", CheckLauncherRemovesOldTask, nullptr},
    {"Setup as the system account, through a task: 2.0.3 replaced by 2.1.0", CheckSetupAsSystem,
     "Wine's Task Scheduler runs no task and keeps no actions of a saved one"},
    {"pending driver restart: Setup warns and installs nothing", CheckRestartPending, nullptr},
};

class Check : public testing::Test {
  public:
    explicit Check(const CheckCase& check) : check_(check) {}
    void TestBody() override {
        if (UnderWine() && check_.wineReason)
            GTEST_SKIP() << check_.wineReason;
        check_.run();
    }

  private:
    const CheckCase& check_;
};

// A message on one line: GoogleTest's span several, with the check's own
// words last.
std::string OneLine(const std::string& text) {
    std::string line;
    bool blank = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == ' ') {
            blank = !line.empty();
            continue;
        }
        if (blank)
            line += ' ';
        blank = false;
        line += c;
    }
    return line;
}

// One line per check, and the counts at the end.
class CheckPrinter : public testing::EmptyTestEventListener {
  public:
    void OnTestEnd(const testing::TestInfo& info) override {
        const testing::TestResult& result = *info.result();
        std::string detail;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult& part = result.GetTestPartResult(i);
            if (part.failed() || part.skipped()) {
                detail = OneLine(part.message());
                if (part.failed() && part.file_name())
                    detail += std::string(" (") + part.file_name() + ":" +
                              std::to_string(part.line_number()) + ")";
                break;
            }
        }
        const char* mark = "PASS";
        if (result.Failed()) {
            mark = "FAIL";
            ++failed_;
        } else if (result.Skipped()) {
            mark = "SKIP";
            ++skipped_;
        } else {
            ++passed_;
        }
        std::printf("%s  %s%s%s  [%lld s]\n", mark, info.name(), detail.empty() ? "" : " -- ",
                    detail.c_str(), static_cast<long long>(result.elapsed_time() / 1000));
        std::fflush(stdout);
    }
    void OnTestProgramEnd(const testing::UnitTest&) override {
        std::printf("%d passed, %d failed, %d skipped\n", passed_, failed_, skipped_);
        if (LeftOnMachine().empty())
            std::printf("Left changed on this machine: nothing the checks made (Windows "
                        "Installer keeps its logs and caches of their installations)\n");
        for (const std::string& change : LeftOnMachine())
            std::printf("Left changed on this machine: %s\n", change.c_str());
        std::fflush(stdout);
    }

  private:
    int passed_ = 0;
    int failed_ = 0;
    int skipped_ = 0;
};

std::wstring OwnFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.rfind(L'\\'));
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!IsUserAnAdmin()) {
        std::printf("WindowsChecks must run as an administrator (elevated)\n");
        return 2;
    }
    if (ProductListed()) {
        std::printf("this machine lists Orvane Ferrolux among its installed programs: "
                    "WindowsChecks runs only on a disposable machine without it\n");
        return 2;
    }
    const std::wstring folder = OwnFolder();
    if (GetFileAttributesW((folder + L"\\Setup.exe").c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::printf("no Setup.exe beside WindowsChecks.exe in %s: run it from its bundle\n",
                    Narrow(folder).c_str());
        return 2;
    }
    FindProgramsIn(folder);
    std::printf("WindowsChecks: the %d-bit kit beside it, %s\n",
                static_cast<int>(sizeof(void*) * 8), UnderWine() ? "under Wine" : "on Windows");
    for (const CheckCase& check : kChecks)
        testing::RegisterTest("WindowsChecks", check.name, nullptr, nullptr, __FILE__, __LINE__,
                              [&check]() -> testing::Test* { return new Check(check); });
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new CheckPrinter);
    return RUN_ALL_TESTS();
}
