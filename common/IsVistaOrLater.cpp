/*
 * Judges the Windows version by GetVersionExW's answer.
 */
#include "common/IsVistaOrLater.h"

#include <windows.h>

// Five DWORDs and 128 two-byte characters: 20 + 256.
static_assert(sizeof(OSVERSIONINFOW) == 276, "version record as the system expects it");

bool IsVistaOrLater() {
    OSVERSIONINFOW info{};
    // GetVersionExW fails without this size.
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(&info))
        return false;
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 6;
}
