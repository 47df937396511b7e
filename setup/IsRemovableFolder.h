#pragma once

// Whether the legacy removal may delete folder, the folder of the old tray
// program: a canonical path "X:\name[\name...]" on a fixed local drive (no
// relative, network or device form, nothing the system would tidy away, no
// environment variable) that is neither a folder of the system, the shell or
// this kit nor a folder above one, nor inside a Start-menu programs folder.
bool IsRemovableFolder(const wchar_t* folder);
