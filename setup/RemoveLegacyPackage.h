#pragma once

// Removes an installation made by the earlier script installer: finds its
// folder through the all-users Start-menu shortcut "Orvane Utility\Ferrolux",
// removes the tray program's start-at-logon entries, the folder and the
// shortcut, then deletes the uninstall entry at uninstallKeyPath (relative to
// HKEY_LOCAL_MACHINE) with all its subkeys, also when no shortcut was found.
// Where entries of the folder could not be removed, the tray program, the
// shortcut and the uninstall entry stay, so that the next run finds the old
// version and removes the rest.
void RemoveLegacyPackage(const wchar_t* uninstallKeyPath);
