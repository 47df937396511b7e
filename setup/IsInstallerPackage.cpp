#include "setup/IsInstallerPackage.h"

#include "common/Scoped.h"

#include <windows.h>
#include <msi.h>

PackagePresence ReadPackagePresence(const wchar_t* path) {
    // Backup semantics open a folder as well, so that it can be told apart;
    // reading its attributes needs no right that its rules could deny.
    ScopedHandle object(CreateFileW(path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!object) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? PackagePresence::kMissing
                   : PackagePresence::kFile;
    }
    // A type that cannot be read tells nothing: the package is opened as ever.
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(object.get());
    if (type != FILE_TYPE_DISK && (type != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR))
        return PackagePresence::kNotAFile;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(object.get(), &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return PackagePresence::kNotAFile;
    return PackagePresence::kFile;
}

int IsInstallerPackage(const wchar_t* path) {
    // The engine opens the database as a whole: a copy cut short, which
    // still begins with the compound file's signature, is refused.
    return ReadPackagePresence(path) == PackagePresence::kFile &&
           MsiVerifyPackageW(path) == ERROR_SUCCESS;
}
