#include "setup/IsInstallerPackage.h"

#include "common/Scoped.h"

#include <cstring>

namespace {

// The first eight bytes of a compound file, the container of every package.
const unsigned char kCompoundFileSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

} // namespace

int IsInstallerPackage(const wchar_t* path) {
    // A folder does not open without backup semantics.
    ScopedHandle file(CreateFileW(path, GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    unsigned char head[sizeof(kCompoundFileSignature)] = {};
    DWORD read = 0;
    return file && ReadFile(file.get(), head, sizeof(head), &read, nullptr) &&
           read == sizeof(head) && memcmp(head, kCompoundFileSignature, sizeof(head)) == 0;
}
