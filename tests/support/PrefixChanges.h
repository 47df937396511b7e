// Changes to the real test prefix for whole-program tests, which a child
// process must see (RegistryOverride reaches only this process). Each is
// undone when its object goes out of scope.
#pragma once

#include "tests/support/RegistryValueChange.h"
#include "tests/support/TempFolder.h"

#include <string>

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
