#pragma once

// Deletes a folder with everything in it, depth first in listing order. Each
// entry, and the folder itself, first loses its read-only bit, is given to the
// process's user and opened up to the Administrators group, all through
// handles of the entry itself. The folders above it stay held while it is
// walked, and so does each folder being walked, so that no path can be
// turned into a link meanwhile. A link (junction or symbolic link) inside is
// removed as a link and what it points to is left alone; a hard-linked file
// only loses its name. A folder that IsRemovableFolder turns away, a folder
// that is a link or lies below one and one without the tray program are
// refused with a trace line (TraceRefusedFolder); every other failure, a
// missing folder included, is silent. The take-ownership
// privilege is enabled for the removal and then left as it was found.
//
// Returns how many entries of the old installation are left (a folder that
// stays counts besides what it holds): 0 when the folder is gone or was not
// there, and for a refused folder 1 where it holds the tray program (it may
// be the installation all the same), else 0. While anything else is left the tray program stays
// too, so that the folder is still known for the old installation.
unsigned RemoveFolder(const wchar_t* path);

// The trace line of a folder that is not removed.
void TraceRefusedFolder(const wchar_t* path);
