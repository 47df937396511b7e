#pragma once

// Characters of the group name buffer, terminator included.
constexpr int kGroupNameCapacity = 256;

// Puts the local name of the built-in Administrators group (S-1-5-32-544)
// into name, worked out through its ANSI account name. The name stays empty
// when it cannot be worked out.
void GetAdministratorsGroupName(wchar_t (&name)[kGroupNameCapacity]);
