#pragma once

// Makes the process's user the owner of a file or folder, with the
// take-ownership privilege enabled on the process token for it. Returns 1 when
// the owner was set, else 0; after a failure once the token was open, every
// privilege of the process token is disabled.
int TakeOwnership(const wchar_t* path);
