#pragma once

// What lies at the package's path, as far as the run needs to know before it
// changes anything.
enum class PackagePresence {
    kMissing,  // nothing by that name (or its folder is missing)
    kFile,     // a file on a disk, or what could not be looked at more closely
    kNotAFile, // a folder or a device: never to be opened
};
PackagePresence ReadPackagePresence(const wchar_t* path);

// 1 when `path` names a file that the package engine itself accepts as a
// package (MsiVerifyPackageW: a whole, readable installer database), else 0
// (missing, a folder or device, cut short, other content, or no package
// engine to ask). Setup removes nothing for a package that cannot install
// what it would replace. msi.dll is loaded only by this call.
int IsInstallerPackage(const wchar_t* path);
