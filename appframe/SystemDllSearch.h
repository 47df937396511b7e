#pragma once

// Makes the process load libraries from the system folder only, never from
// the program's own folder (a downloads folder, where anyone may have planted
// a DLL) or the current directory. Call before anything can load a library.
void LimitDllSearchToSystem();
