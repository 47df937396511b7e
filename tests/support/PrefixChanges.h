// Changes to the real test prefix for whole-program tests, which a child
// process must see (RegistryOverride reaches only this process). Each is
// undone when its object goes out of scope.
#pragma once

#include "tests/support/RegistryValueChange.h"
#include "tests/support/TempFolder.h"

#include <memory>
#include <string>
#include <vector>

// An uninstall entry of the product in the machine's 64-bit registry view:
// DisplayName "Orvane Ferrolux" and the given DisplayVersion.
class InstalledProduct {
  public:
    explicit InstalledProduct(const std::wstring& version);
    ~InstalledProduct();
    InstalledProduct(const InstalledProduct&) = delete;
    InstalledProduct& operator=(const InstalledProduct&) = delete;

    // Path of the entry under HKEY_LOCAL_MACHINE.
    const std::wstring& keyPath() const { return keyPath_; }

  private:
    std::wstring keyPath_;
};

// The Recorder in place of the package engine: system32\msiexec.exe is
// replaced by a copy of Recorder.exe and Wine is told to run it instead of
// its own built-in engine. The original file and setting come back afterwards.
class MsiexecStandIn {
  public:
    MsiexecStandIn();
    ~MsiexecStandIn();
    MsiexecStandIn(const MsiexecStandIn&) = delete;
    MsiexecStandIn& operator=(const MsiexecStandIn&) = delete;

    // The system folder the engine lies in, e.g. C:\windows\system32.
    const std::wstring& systemFolder() const { return systemFolder_; }

  private:
    TempFolder backup_;
    std::wstring systemFolder_;
    std::wstring engine_;
    std::wstring saved_;
    bool replaced_ = false;
    // Without this Wine runs its built-in engine whatever the file holds.
    RegistryValueChange nativeEngine_;
};

// The bench's recording Task Scheduler (RecordingTaskScheduler.dll) in place
// of Wine's for the scheduler's class, in the registry view of this build:
// programs then register, find and delete real task definitions, kept in the
// scheduler's folder (TaskDefinitionFile.h). The given tasks are kept absent
// before and after. Wine's own comes back afterwards.
class RecordingTaskSchedulerInstalled {
  public:
    explicit RecordingTaskSchedulerInstalled(std::vector<std::wstring> keptAbsent);
    ~RecordingTaskSchedulerInstalled();
    RecordingTaskSchedulerInstalled(const RecordingTaskSchedulerInstalled&) = delete;
    RecordingTaskSchedulerInstalled& operator=(const RecordingTaskSchedulerInstalled&) = delete;

  private:
    void RemoveTasks() const;

    RegistryValueChange server_;
    std::vector<std::wstring> keptAbsent_;
};

// A Ferrolux installed by the earlier script installer, laid out in the test
// prefix as Setup finds it: the installation folder with FerroluxApp.exe and
// the installer's tree (WriteLegacyTree), the all-users Start-menu shortcut
// "Orvane Utility\Ferrolux.lnk" to FerroluxApp.exe in that folder, and the
// Run values of kLegacyMachineRunValues. Its uninstall entry is an
// InstalledProduct of its own. Whatever is left of it is removed afterwards.
// (LayOutLegacyMachine lays out the same for good, on a machine of its own.)
class LegacyInstallation {
  public:
    LegacyInstallation();
    ~LegacyInstallation();
    LegacyInstallation(const LegacyInstallation&) = delete;
    LegacyInstallation& operator=(const LegacyInstallation&) = delete;

    // The installation folder.
    const std::wstring& folder() const { return folder_; }
    // The all-users programs folder and the shortcut in it.
    const std::wstring& programsFolder() const { return programs_; }
    std::wstring shortcut() const { return programs_ + L"\\Orvane Utility\\Ferrolux.lnk"; }
    // Which of the three Run values are still there, in their order.
    std::vector<std::wstring> RunValuesLeft() const;

  private:
    TempFolder temp_;
    std::wstring folder_;
    std::wstring programs_;
    bool madeShortcutFolder_ = false;
    std::vector<std::unique_ptr<RegistryValueChange>> runValues_;
};
