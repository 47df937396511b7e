#pragma once

// True on Windows Vista and later: the major version from GetVersion is 6 or
// more. Minor version, build and platform are not looked at.
bool IsSupportedOs();
