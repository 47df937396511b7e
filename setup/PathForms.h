#pragma once

// The forms of path text that the removal and Setup's own folder rely on.

bool IsDriveLetter(wchar_t c);

// "X:\..." or "\\server\share\...": a path that names the same place from
// whatever folder it is read.
bool IsFullPath(const wchar_t* path);
