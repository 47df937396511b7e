#pragma once

// Deletes a folder with everything in it, depth first in listing order. Each
// entry, and the folder itself, first loses its read-only bit, is given to the
// process's user and opened up to the Administrators group. A link (junction
// or symbolic link), as an entry or as the folder itself, is removed as a link
// and what it points to is left alone. A folder that IsRemovableFolder turns
// away is refused with a trace line (TraceRefusedFolder); every other failure
// is silent.
void RemoveFolder(const wchar_t* path);

// The trace line of a folder that is not removed.
void TraceRefusedFolder(const wchar_t* path);
