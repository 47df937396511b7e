#pragma once

// 1 when `path` names a file that begins with the compound-file signature
// every Windows Installer package has, else 0 (missing, a folder, unreadable,
// shorter or other content). Setup removes nothing for a package that is not
// there to replace what it removed.
int IsInstallerPackage(const wchar_t* path);
