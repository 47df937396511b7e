// A test program started under another image name: a copy of it lies in a
// folder of its own under the chosen name and runs from there, e.g. the tray
// stand-in as FerroluxApp.exe. A process still running when the object goes
// out of scope is terminated; the copy is then deleted.
#pragma once

#include "common/Scoped.h"
#include "tests/support/TempFolder.h"

#include <windows.h>

#include <string>

// A program file already in place, run as it lies, e.g. one a package installed.
struct InstalledImage {
    std::wstring path;
};

class NamedProcess {
  public:
    // program: a test program (TestProgram); arguments follow the image path.
    NamedProcess(const wchar_t* program, const std::wstring& imageName,
                 const std::wstring& arguments = {});
    // Runs the image where it lies; the folder() is then only its working folder.
    NamedProcess(const InstalledImage& image, const std::wstring& arguments);
    ~NamedProcess();
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    bool started() const { return process_.valid(); }
    DWORD pid() const { return pid_; }
    const TempFolder& folder() const { return folder_; }
    bool Running() const;
    // Waits up to timeoutMs for the process to end; true with its exit code.
    bool WaitForExit(DWORD timeoutMs, DWORD* exitCode = nullptr) const;
    // Starts the image again with the same arguments, once the process has ended.
    void StartAgain();

  private:
    void Start(const std::wstring& image, const std::wstring& arguments);

    std::wstring image_;
    std::wstring arguments_;
    TempFolder folder_;
    ScopedHandle process_;
    DWORD pid_ = 0;
};

// The tray stand-in (TrayStandIn.exe) running under imageName, ready once
// constructed: its hidden top-level window exists.
class StandInTray {
  public:
    explicit StandInTray(const std::wstring& imageName);
    // The tray stand-in as a package installed it, e.g. as FerroluxApp.exe.
    explicit StandInTray(const InstalledImage& image);

    const NamedProcess& process() const { return process_; }
    DWORD pid() const { return process_.pid(); }
    // Whether the window has received the close message, waiting up to timeoutMs.
    bool ReceivedCloseMessage(DWORD timeoutMs) const;

  private:
    bool WaitForNote(const char* note, DWORD timeoutMs) const;
    void WaitUntilReady();

    NamedProcess process_;
};

// Waits up to timeoutMs until no process with this image name (any case) runs.
bool WaitUntilNoProcessNamed(const wchar_t* imageName, DWORD timeoutMs);

// Position of a process identifier in the system's current list of processes,
// as EnumProcesses orders it; -1 when it is not listed.
int EnumerationPosition(DWORD pid);
