// What the checks of WindowsChecks share: whether they run under Wine, a kit
// folder laid out for one run of Setup, the wait for the installation Setup
// opened, and the machine put back as it was found, with a note of what could
// not be put back.
#pragma once

#include "tests/support/LegacyMachine.h"
#include "tests/support/NamedProcess.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/RegistryValueChange.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WineTaskFolder.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// Whether this program runs under Wine (its ntdll exports wine_get_version).
bool UnderWine();

// Notes a change to the machine that a check could not undo; the run lists
// them at its end.
void NoteLeftOnMachine(const std::string& change);
const std::vector<std::string>& LeftOnMachine();

// A kit as users get it, in a temporary folder: Setup.exe with the given test
// package as data\409.msi. Under Wine, whose open verb for packages drops the
// parameters, the opener is set as Windows has it while the object lives; on
// Windows the machine's own opener is used untouched.
class KitFolder {
  public:
    explicit KitFolder(const wchar_t* packageVersion);
    KitFolder(const KitFolder&) = delete;
    KitFolder& operator=(const KitFolder&) = delete;

    const std::wstring& folder() const { return folder_; }
    std::wstring setup() const { return folder_ + L"\\Setup.exe"; }
    std::wstring package() const { return folder_ + L"\\data\\409.msi"; }

  private:
    TempFolder temp_;
    std::wstring folder_;
    std::unique_ptr<RegistryValueChange> extension_;
    std::unique_ptr<RegistryValueChange> openCommand_;
};

// Runs a command line (Setup's) and waits for it to end with exit code 0, then
// for the package engines it started (the installation it opened) to end.
// Fails the check when either outlasts its time.
ProgramRun RunSetup(const std::wstring& commandLine);
// RunSetup, then waits until no installation runs at all.
ProgramRun RunSetupAndWaitForInstallation(const std::wstring& commandLine);

// Waits until no installation runs: on Windows the installer's execution lock
// is free, under Wine no package engine runs.
bool WaitForNoInstallation(DWORD timeoutMs);

// Waits until 2.1.0 is listed and no installation runs (after a Setup that
// was not started from here).
bool WaitForNewProduct(DWORD timeoutMs);

// The "DisplayVersion" of the test packages' products, empty when absent.
std::wstring EarlierProductVersion(); // 2.0.4, installed through the engine
std::wstring NewProductVersion();     // 2.1.0, what the kit installs

// Installs the test package 2.0.4 through the real package engine.
void InstallEarlierProduct();

// While it lives nothing is done; when it goes, the products of the test
// packages are uninstalled through the package engine and the given paths
// (files or trees) and keys (under HKEY_LOCAL_MACHINE, in this program's
// view) deleted. What it cannot remove is noted as left on the machine.
class MachineRestore {
  public:
    MachineRestore() = default;
    ~MachineRestore();
    MachineRestore(const MachineRestore&) = delete;
    MachineRestore& operator=(const MachineRestore&) = delete;

    void Path(const std::wstring& path) { paths_.push_back(path); }
    void Key(const std::wstring& path) { keys_.push_back(path); }
    // A Run value under HKEY_LOCAL_MACHINE.
    void RunValue(const std::wstring& name) { runValues_.push_back(name); }

  private:
    std::vector<std::wstring> paths_;
    std::vector<std::wstring> keys_;
    std::vector<std::wstring> runValues_;
};

// Whether the machine lists any uninstall entry named "Orvane Ferrolux".
bool ProductListed();

// A Windows path as UTF-8, for messages.
std::string Narrow(const std::wstring& text);

// The script-installed 2.0.3 (tests/support/LegacyMachine) with its tray
// program running, and everything it lays out taken down afterwards.
class ScriptInstalled {
  public:
    ScriptInstalled();

    const LegacyLayout& layout() const { return layout_; }
    MachineRestore& restore() { return restore_; }
    std::wstring tray() const { return layout_.folder + L"\\FerroluxApp.exe"; }
    // Starts the tray program from this image (where the shortcut leads).
    void StartTray(const std::wstring& image);
    bool TrayEnded() const;

    bool WhollyGone() const;
    // What is left of it, for a message.
    std::string Left(const std::wstring& trayImage) const;
    // The uninstall entry, the shortcut and the tray program it leads to.
    bool Findable(const std::wstring& trayImage) const;

  private:
    MachineRestore restore_; // last to go
    WineTaskFolder tasks_;
    LegacyLayout layout_;
    std::unique_ptr<StandInTray> tray_;
};

bool KeyPresent(const std::wstring& path);
// The folder that holds path.
std::wstring Parent(const std::wstring& path);
