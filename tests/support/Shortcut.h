// Shell shortcuts (.lnk files) made the way the shell makes them.
#pragma once

#include <string>

// Saves a shortcut to target at path (its folder must exist), through the
// shell link object's IShellLinkW and IPersistFile. Reports a failure to the
// running test.
void WriteShortcut(const std::wstring& path, const std::wstring& target);

// Writes, byte by byte, a shortcut whose only target is the local base path of
// its link information, holding target verbatim (in the system's code page):
// the shell reads it back unchanged with GetPath(SLGP_RAWPATH), where saving
// through the link object would make it absolute and tidy. The way to give a
// test the relative, oddly spelled or unexpanded targets that real shortcuts
// can hold. Reports a failure to the running test.
void WriteRawShortcut(const std::wstring& path, const std::wstring& target);
