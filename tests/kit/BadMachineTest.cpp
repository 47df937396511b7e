// Machines on which Setup finds nothing it may remove, or no package to open:
// it ends with 0, leaves what is there alone, and its trace says what it did.
// Where the package is there, its fresh installation runs Launcher.
#include "common/Scoped.h"
#include "tests/kit/KitRun.h"
#include "tests/support/NamedProcess.h"
#include "tests/support/PackageEngine.h"
#include "tests/support/SetupStage.h"

#include <shlwapi.h>

#include <gtest/gtest.h>

namespace {

const wchar_t kUninstallRoot[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kDamagedEntry[] = L"{Damaged Ferrolux}";

// SHDeleteKeyW takes the key with all its subkeys, so Setup finds no list to open, rather than an
// empty one.
void RemoveUninstallList() {
    ASSERT_EQ(ERROR_SUCCESS, SHDeleteKeyW(HKEY_LOCAL_MACHINE, kUninstallRoot));
}

// An entry named "Orvane Ferrolux" whose version Setup cannot read.
void DamagedEntry(DWORD type, const std::wstring& version) {
    const std::wstring path = std::wstring(kUninstallRoot) + L"\\" + kDamagedEntry;
    const std::wstring name = L"Orvane Ferrolux";
    ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
    // Sizes are in bytes and count the closing NUL: a version of 30 characters is stored as (30 +
    // 1) * 2 = 62 bytes.
    RegSetValueExW(key.get(), L"DisplayName", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    RegSetValueExW(key.get(), L"DisplayVersion", 0, type,
                   reinterpret_cast<const BYTE*>(version.c_str()),
                   static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
}

// Tests only that the key opens; its values are not compared.
bool DamagedEntryPresent() {
    const std::wstring path = std::wstring(kUninstallRoot) + L"\\" + kDamagedEntry;
    ScopedRegKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

struct BadMachine {
    const char* name;
    // A plain function pointer, so the lambdas in kMachines must capture nothing.
    void (*layOut)();
    bool withPackage;
    // Whether the damaged entry must exist after the run; true exactly for the machines whose
    // layOut makes it.
    bool damagedEntry;
};

// Found by GoogleTest through the argument's type; failures then show the name, not the bytes of
// the struct.
void PrintTo(const BadMachine& machine, std::ostream* out) {
    *out << machine.name;
}

const BadMachine kMachines[] = {
    {"NoUninstallList", [] { RemoveUninstallList(); }, true, false},
    {"VersionOfAnotherType", [] { DamagedEntry(REG_EXPAND_SZ, L"2.0.3"); }, true, true},
    // 30 characters: one more than the version buffer holds.
    {"VersionTooLong", [] { DamagedEntry(REG_SZ, L"2.0.3.0.0.0.0.0.0.0.0.0.0.0.00"); }, true, true},
    {"NoPackage", [] {}, false, false},
};

class BadMachineTest : public testing::TestWithParam<BadMachine> {};

TEST_P(BadMachineTest, SetupEndsWithZeroAndRemovesNothing) {
    const BadMachine& machine = GetParam();
    // The registry has to be in its damaged state before Setup runs and reads it.
    machine.layOut();
    SetupStage stage(L"Ferrolux Kit", machine.withPackage ? FixturePackage(L"2.1.0") : L"",
                     kEngineOpenCommand);
    StandInTray tray(L"FerroluxApp.exe");
    DebugOutputRecorder debugOutput;

    ProgramRun run = RunProgram(debugOutput, Quoted(stage.setup()) + L" /qn", kSetupTimeoutMs);
    ExpectCleanEnd(run);

    EXPECT_TRUE(tray.process().Running());
    EXPECT_EQ(machine.damagedEntry, DamagedEntryPresent());
    // Setup does not wait for the installation it opens. The version, the trace and the logon task
    // are read only after the engine has gone.
    ASSERT_TRUE(WaitUntilNoProcessNamed(L"msiexec.exe", kInstallTimeoutMs));
    EXPECT_EQ(machine.withPackage ? L"2.1.0" : L"", UninstallEntryVersion(kNewProductCode));
    // A fresh installation: the package runs Launcher for its tray program.
    std::vector<std::wstring> expected = {
        L"Start MSIStarter\n",
        L"Install new version\n",
        L"Try to launch " + stage.package() + L"\n",
    };
    // Launcher's line comes last, because the engine runs it after Setup has traced "Try to
    // launch". Without a package that trace line is still expected, but no Launcher run.
    if (machine.withPackage)
        expected.push_back(kLauncherRun);
    EXPECT_EQ(expected, KitMessages(debugOutput.Lines(), run.result.processId));
    if (machine.withPackage)
        ExpectLogonTask(ProductFolder() + L"\\FerroluxApp.exe");
}

INSTANTIATE_TEST_SUITE_P(Kit, BadMachineTest, testing::ValuesIn(kMachines),
                         [](const testing::TestParamInfo<BadMachine>& info) {
                             // GoogleTest makes this the test's suffix, so names must be unique
                             // and hold only letters, digits or underscores.
                             return std::string(info.param.name);
                         });

} // namespace
