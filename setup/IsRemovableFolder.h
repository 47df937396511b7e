#pragma once

// Whether the legacy removal may delete folder, the folder of the old tray
// program: a canonical path "X:\name[\name...]" on a fixed local drive (no
// relative, network or device form, nothing the system would tidy away, no
// environment variable) that the file system shows to be
//   - inside none of the folders never entered: the Windows folder, the
//     profiles' root (but for the inside of the user's own profile), the
//     Start-menu programs folders, and System Volume Information, Recovery,
//     $Recycle.Bin and Config.Msi at its drive's root;
//   - none of the other folders of the system, the shell or this kit, nor a
//     folder above one of them or above a folder never entered.
// Folders are compared by their text first, then by identity (volume and
// file identifier) where they really lie, through links and other drive
// letters. A protected folder that cannot be located or opened refuses the
// removal, unless it does not exist on this system. missing tells a plain
// local path that names no folder, which is refused as well.
bool IsRemovableFolder(const wchar_t* folder, bool& missing);
