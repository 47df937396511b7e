// Shell shortcuts (.lnk files) made the way the shell makes them.
#pragma once

#include <string>

// Saves a shortcut to target at path (its folder must exist), through the
// shell link object's IShellLinkW and IPersistFile. Reports a failure to the
// running test.
void WriteShortcut(const std::wstring& path, const std::wstring& target);
