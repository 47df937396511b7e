/*
 * Takes the major version from GetVersion's lowest byte: 6.1 passes, 5.1 fails.
 */
#include "logonstart/IsSupportedOs.h"

#include <windows.h>

bool IsSupportedOs() {
    const BYTE major = LOBYTE(LOWORD(GetVersion()));
    return major >= 6;
}
