#include "setup/FileIdentity.h"

#include <winternl.h>

#include <cstring>

namespace {

// FILE_ID_INFORMATION, which older headers do not name.
constexpr auto kFileIdInformation = static_cast<FILE_INFORMATION_CLASS>(59);
struct IdInformation {
    ULONGLONG volume;
    BYTE id[16];
};

// FILE_FS_VOLUME_INFORMATION with room for the longest volume label.
struct VolumeInformation {
    LARGE_INTEGER created;
    ULONG serial;
    ULONG labelLength;
    BOOLEAN supportsObjects;
    WCHAR label[64];
};

bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

// Systems before Windows 8 know no 128-bit identifier: the volume's serial
// number and the 64-bit file index tell a file apart there.
bool ReadFileIndex(HANDLE object, FileIdentity& identity) {
    IO_STATUS_BLOCK status;
    VolumeInformation volume;
    FILE_INTERNAL_INFORMATION index;
    if (!Succeeded(NtQueryVolumeInformationFile(object, &status, &volume, sizeof(volume),
                                                FileFsVolumeInformation)) ||
        !Succeeded(NtQueryInformationFile(object, &status, &index, sizeof(index),
                                          FileInternalInformation)))
        return false;
    identity.volume = volume.serial;
    std::memset(identity.id, 0, sizeof(identity.id));
    std::memcpy(identity.id, &index.IndexNumber, sizeof(index.IndexNumber));
    return true;
}

} // namespace

bool ReadFileIdentity(HANDLE object, FileIdentity& identity) {
    IO_STATUS_BLOCK status;
    IdInformation full;
    if (!Succeeded(
            NtQueryInformationFile(object, &status, &full, sizeof(full), kFileIdInformation)))
        return ReadFileIndex(object, identity);
    identity.volume = full.volume;
    std::memcpy(identity.id, full.id, sizeof(identity.id));
    return true;
}

bool IsSameFile(const FileIdentity& one, const FileIdentity& other) {
    return one.volume == other.volume && std::memcmp(one.id, other.id, sizeof(one.id)) == 0;
}
