#pragma once

// Where the folders that the legacy removal must keep away from come from:
// the shell, the machine's registry and the candidate's own drive, and how
// far each keeps the removal away. IsRemovableFolder judges by them.

#include <windows.h>

// Characters of every path handled by the guard, terminator included.
constexpr DWORD kGuardPathCapacity = 1024;
using GuardPath = wchar_t[kGuardPathCapacity];

// How far a protected folder keeps the removal away.
enum class Reach : BYTE {
    kItselfAndAbove, // neither it nor any folder above it is removed
    kNeverEntered,   // nor anything inside it
};

struct ProtectedFolder {
    GuardPath path;
    Reach reach;
    // Every Windows has it: where it cannot be opened, nothing can be judged.
    bool required;
};

// Hands every protected folder of this system, and those at the root of each
// drive whose letter `drives` holds, to judge in turn. False as soon as judge
// refuses or a folder cannot be told (its path cannot be read, or is not a
// full path); a folder this system does not name is no hindrance.
using JudgeFolder = bool (*)(const ProtectedFolder& folder, const void* context);
bool JudgeProtectedFolders(const wchar_t* drives, JudgeFolder judge, const void* context);

// The folder Setup runs from, with a separator at its end (as a drive's
// root needs).
bool ReadSetupFolderPath(GuardPath& folder);

// The root of the user profiles and the user's own profile, which the
// judgement weighs together: only the inside of the own profile is removed.
bool ReadProfilesRoot(GuardPath& folder);
bool ReadOwnProfile(GuardPath& folder);

// Where an object held open really lies: "X:\..." from its volume's own
// drive letter (not a second letter onto a folder), "\\server\share\..."
// on another machine.
enum class RealPath {
    kLocal,
    kRemote,
    kUnknown,
    kNotTold, // Windows XP tells no object's real path
};
RealPath ReadRealPath(HANDLE object, GuardPath& path);

// Turns off, for its lifetime, the redirection of a 32-bit program's system
// folder to the 32-bit one, so that a real path is opened where it lies.
class RealSystemFolder {
  public:
    RealSystemFolder();
    ~RealSystemFolder();
    RealSystemFolder(const RealSystemFolder&) = delete;
    RealSystemFolder& operator=(const RealSystemFolder&) = delete;

  private:
    void* redirection_ = nullptr;
    bool off_ = false;
};
