// Ferrolux 2.0.3 as the earlier script installer left it on a machine, laid
// out for good in the prefix the test or demo runs in (a machine of its own):
// the installation folder with read-only and hidden entries and the tray
// stand-in as FerroluxApp.exe, the all-users Start-menu shortcut
// "Orvane Utility\Ferrolux.lnk" to it, the Run values "FerroluxAppTray",
// "Orvane Ferrolux" and "Ferrolux", the logon task "Ferrolux" in Wine's
// scheduler, and the uninstall entry. Registry entries go to the view of this
// program, which is the view of the programs under test.
#pragma once

#include <string>

struct LegacyLayout {
    std::wstring folder;       // Program Files (x86)\Orvane Utility\Ferrolux
    std::wstring shortcut;     // ...\Orvane Utility\Ferrolux.lnk in the Start menu
    std::wstring uninstallKey; // under HKEY_LOCAL_MACHINE
};

LegacyLayout LayOutLegacyMachine();

// The script installer's tree in folder, without the tray program: read-only
// and hidden files, folders in folders.
void WriteLegacyTree(const std::wstring& folder);

// Where LayOutLegacyMachine puts things, without laying anything out.
LegacyLayout LegacyMachinePaths();

extern const wchar_t* const kLegacyMachineRunValues[3];
extern const wchar_t kLegacyMachineTask[];
