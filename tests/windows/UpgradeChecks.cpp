// Setup over the sample machines: none, 2.0.4 from the package engine, and
// the script-installed 2.0.3 with what real machines add to it. Each ends
// with 2.1.0 installed and the old version wholly gone or still findable,
// never half of it.
#include "common/Scoped.h"
#include "tests/support/LegacyMachine.h"
#include "tests/support/NamedProcess.h"
#include "tests/support/PackageEngine.h"
#include "tests/support/Shortcut.h"
#include "tests/support/WineTaskFolder.h"
#include "tests/windows/CheckMachine.h"
#include "tests/windows/Checks.h"

#include <windows.h>
#include <lm.h>
#include <winioctl.h>
#include <winsafer.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The trailing $ keeps the share out of the lists Windows shows when browsing.
const wchar_t kShareName[] = L"FerroluxChecks$";
const char kKeptContent[] = "not the product's";
// CreateProcess's answer for a program whose manifest asks for elevation.
constexpr DWORD kElevationRequired = 740;

// Setup from a kit of 2.1.0, quietly; 2.1.0 is then installed and the tray
// program has ended.
void ReplaceWithNewVersion(ScriptInstalled& machine) {
    // The kit is deleted when this function returns, so the installation that reads its package
    // has to be over by then; the waiting variant of RunSetup sees to that.
    KitFolder kit(L"2.1.0");
    RunSetupAndWaitForInstallation(Quoted(kit.setup()) + L" /qn");
    EXPECT_TRUE(machine.TrayEnded()) << "the tray program still runs";
    EXPECT_EQ(L"2.1.0", NewProductVersion());
}

// Passing means one of two whole states. An entry without its shortcut, or a shortcut without its
// program, satisfies neither and fails with the list of what is left.
void ExpectGoneOrFindable(const ScriptInstalled& machine, const std::wstring& trayImage) {
    EXPECT_TRUE(machine.WhollyGone() || machine.Findable(trayImage))
        << "the old version is half removed: " << machine.Left(trayImage);
}

// 2.0.4 installed through the package engine, its tray program running, and
// uninstalled afterwards.
struct EngineInstalled {
    // A failed InstallEarlierProduct does not stop the constructor, so checks ask HasFailure right
    // after making this object.
    EngineInstalled() {
        InstallEarlierProduct();
        folder = ProductFolder();
        tray = std::make_unique<StandInTray>(InstalledImage{folder + L"\\FerroluxApp.exe"});
    }
    MachineRestore restore; // last to go
    std::wstring folder;
    std::unique_ptr<StandInTray> tray;
};

// Packages that are not whole, which Setup must not replace 2.0.4 with.
enum class BadPackage { Truncated, Text, Folder, Missing };
const struct {
    BadPackage kind;
    const char* name;
} kBadPackages[] = {
    {BadPackage::Truncated, "its first kilobyte"},
    {BadPackage::Text, "a text file"},
    {BadPackage::Folder, "a folder"},
    {BadPackage::Missing, "missing"},
};

void SpoilPackage(const std::wstring& package, BadPackage kind) {
    // Read before the deletion below, because the truncated package is made from it.
    const std::string whole = ReadWholeFile(package);
    // The copy carries its source's attributes, and a read-only file could not be deleted. The
    // path has to be free for CreateDirectoryW and for CREATE_NEW.
    ASSERT_TRUE(SetFileAttributesW(package.c_str(), FILE_ATTRIBUTE_NORMAL) &&
                DeleteFileW(package.c_str()));
    if (kind == BadPackage::Folder) {
        ASSERT_TRUE(CreateDirectoryW(package.c_str(), nullptr));
        return;
    }
    if (kind == BadPackage::Missing)
        return;
    // A package is a compound file whose signature stands at its start, so the first 1024 bytes
    // still look like one to a test of the opening bytes; the text file fails even that.
    const std::string content =
        kind == BadPackage::Truncated ? whole.substr(0, 1024) : std::string("not a package\r\n");
    ScopedHandle file(CreateFileW(package.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    ASSERT_TRUE(file && WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()),
                                  &written, nullptr));
}

// A folder outside the installation with a file in it, which the removal
// must leave as it is.
struct OutsideFolder {
    TempFolder temp;
    std::wstring file() const { return temp / L"keep.txt"; }
    OutsideFolder() { temp.WriteFile(L"keep.txt", kKeptContent); }
    // Compares the content, so a file that was emptied or rewritten counts as touched too.
    bool Untouched() const { return ReadWholeFile(file()) == kKeptContent; }
};

// Whether a log holds the text, written in the system's code page or in
// UTF-16 (as Windows Installer may write its logs).
bool HoldsText(const std::string& log, const std::string& text) {
    // Built by putting a zero byte after each character: "ab" becomes 61 00 62 00. That is UTF-16
    // for ASCII alone, so the text looked for has to be ASCII.
    std::string wide;
    for (const char c : text)
        wide += std::string{c, '\0'};
    return log.find(text) != std::string::npos || log.find(wide) != std::string::npos;
}

// A junction at link (a new folder) onto target, as mklink /J makes it.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
    // A junction is set on an empty folder of its own. If link already exists the call fails and
    // nothing there is changed.
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    // Backup semantics are needed to open a folder at all, and the reparse flag opens the link
    // itself and not what it may lead to.
    ScopedHandle folder(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    if (!folder)
        return false;
    const std::wstring substitute = L"\\??\\" + target;
    // The mount-point reparse data: the names one after the other, each ended.
    struct MountPointData {
        // The layout is fixed by the file system. Offsets and lengths count bytes, the offsets
        // start at names, and the lengths leave out the closing nulls.
        DWORD tag;
        WORD dataLength;
        WORD reserved;
        WORD substituteOffset;
        WORD substituteLength;
        WORD printOffset;
        WORD printLength;
        wchar_t names[2 * MAX_PATH + 8];
    } data{};
    // The 2 stands for the closing nulls. For the target C:\T\out, 8 characters, the substitute
    // has 12, and 22 characters fit well within the 528.
    if (substitute.size() + target.size() + 2 > sizeof(data.names) / sizeof(wchar_t))
        return false;
    data.tag = IO_REPARSE_TAG_MOUNT_POINT;
    data.substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    // The printed name follows the first name's null. In the example substituteLength is 24 bytes,
    // so printOffset is 26 and printLength 16.
    data.printOffset = static_cast<WORD>(data.substituteLength + sizeof(wchar_t));
    data.printLength = static_cast<WORD>(target.size() * sizeof(wchar_t));
    wmemcpy(data.names, substitute.c_str(), substitute.size() + 1);
    // Starts at character 13 in the example, which is byte 26 and so agrees with printOffset.
    // Changing one of the two means changing the other.
    wmemcpy(data.names + substitute.size() + 1, target.c_str(), target.size() + 1);
    // Counts what follows the first 8 bytes: four WORD fields, both names and the last null. In
    // the example that is 8 + 26 + 16 + 2 = 52.
    data.dataLength =
        static_cast<WORD>(4 * sizeof(WORD) + data.printOffset + data.printLength + sizeof(wchar_t));
    DWORD returned = 0;
    // The 8 is tag, dataLength and reserved, which dataLength leaves out; the example passes 60
    // bytes. Passing the size of the whole struct would not agree with dataLength.
    return DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, &data, 8 + data.dataLength,
                           nullptr, 0, &returned, nullptr) != FALSE;
}

// A drive letter onto a folder (subst) for the object's lifetime.
class SubstLetter {
  public:
    explicit SubstLetter(const std::wstring& folder) : folder_(folder) {
        const DWORD used = GetLogicalDrives();
        // Looks from Z down to E and takes the first letter whose bit is clear; Z is bit 25 and E
        // is bit 4. A to D are left alone.
        for (wchar_t letter = L'Z'; letter > L'D'; --letter)
            if (!(used & (1u << (letter - L'A')))) {
                drive_ = std::wstring(1, letter) + L":";
                break;
            }
        // An empty drive_ marks failure, whether no letter was free or the definition was refused.
        // The caller tests for it, and the destructor then has nothing to remove.
        if (drive_.empty() || !DefineDosDeviceW(0, drive_.c_str(), folder_.c_str()))
            drive_.clear();
    }
    ~SubstLetter() {
        // The exact match removes this definition alone, should another have been laid over the
        // same letter. It needs the same folder text as the constructor, which is why folder_ is
        // kept.
        if (!drive_.empty() && !DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                                                 drive_.c_str(), folder_.c_str()))
            NoteLeftOnMachine("the drive letter " + Narrow(drive_));
    }
    // A copy would remove the letter while the first object still relies on it.
    SubstLetter(const SubstLetter&) = delete;
    SubstLetter& operator=(const SubstLetter&) = delete;
    const std::wstring& drive() const { return drive_; }

  private:
    std::wstring folder_;
    std::wstring drive_;
};

// Gives path an owner and access rules as another account left them: owned
// by the system account, with rules that let no one in.
bool ShutEveryoneOut(const std::wstring& path) {
    BYTE systemSid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(systemSid);
    // A list without entries grants nobody access, whereas a missing list would grant it to
    // everyone. The bare header is room enough, as no entry is added.
    ACL emptyRules;
    SECURITY_DESCRIPTOR descriptor;
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &sidSize) ||
        !InitializeAcl(&emptyRules, sizeof(emptyRules), ACL_REVISION) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, &emptyRules, FALSE) ||
        !SetSecurityDescriptorOwner(&descriptor, systemSid, FALSE))
        return false;
    // Another owner than the caller takes the restore privilege.
    ScopedPrivilege restore(L"SeRestorePrivilege");
    // The protected flag keeps rules from the folder above from being inherited, which would let
    // accounts in again.
    return SetFileSecurityW(path.c_str(),
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                PROTECTED_DACL_SECURITY_INFORMATION,
                            &descriptor) != FALSE;
}

// Backup semantics let this open folders as well as files. With the backup privilege enabled the
// same flag would pass over the access rules, so the answer is meaningful for a caller without it.
bool OpensForReading(const std::wstring& path) {
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid();
}

// A share of a folder on this machine for the object's lifetime.
class LocalShare {
  public:
    explicit LocalShare(const std::wstring& folder) {
        // A copy, because shi2_path takes a writable pointer.
        std::wstring path = folder;
        SHARE_INFO_2 share{};
        share.shi2_netname = const_cast<wchar_t*>(kShareName);
        share.shi2_type = STYPE_DISKTREE;
        share.shi2_remark = const_cast<wchar_t*>(L"WindowsChecks");
        // All bits set means no limit on the number of connections.
        share.shi2_max_uses = static_cast<DWORD>(-1);
        share.shi2_path = path.data();
        // Level 2 has to match the SHARE_INFO_2 passed, and the null server name means this
        // machine.
        status_ = NetShareAdd(nullptr, 2, reinterpret_cast<BYTE*>(&share), nullptr);
    }
    ~LocalShare() {
        // Only a share this object made is removed. If the name was taken, NetShareAdd failed and
        // the share that was there stays.
        if (status_ == NERR_Success &&
            NetShareDel(nullptr, const_cast<wchar_t*>(kShareName), 0) != NERR_Success)
            NoteLeftOnMachine("the share " + Narrow(kShareName));
    }
    LocalShare(const LocalShare&) = delete;
    LocalShare& operator=(const LocalShare&) = delete;
    NET_API_STATUS status() const { return status_; }

  private:
    NET_API_STATUS status_ = 0;
};

} // namespace

void CheckFreshMachine() {
    MachineRestore restore;
    KitFolder kit(L"2.1.0");
    TempFolder logs;
    const std::wstring log = logs / L"install.log";
    // The log is read after this wait, because the engine goes on writing it once Setup has ended.
    RunSetupAndWaitForInstallation(Quoted(kit.setup()) + L" /qn /l*v " + Quoted(log));
    EXPECT_EQ(L"2.1.0", NewProductVersion());
    EXPECT_TRUE(FileExists(ProductFolder() + L"\\FerroluxApp.exe"));
    // Setup's arguments reached the package engine: it wrote their log.
    EXPECT_TRUE(HoldsText(ReadWholeFile(log), "Return value 1"))
        << "no successful end in the engine's log";
}

void CheckEngineInstalledVersion() {
    EngineInstalled machine;
    ASSERT_FALSE(testing::Test::HasFailure()) << "the sample machine could not be laid out";
    const std::wstring& folder = machine.folder;
    KitFolder kit(L"2.1.0");
    // A window of another program shows that the close request reached the
    // top-level windows; Setup leaves that program running.
    StandInTray witness(L"CloseWitness.exe");
    RunSetupAndWaitForInstallation(Quoted(kit.setup()) + L" /qn");
    EXPECT_TRUE(witness.ReceivedCloseMessage(10000)) << "no close request reached the windows";
    // The witness has to receive the request and still run: the first shows that windows were
    // asked to close, the second that Setup did not end an unrelated program.
    EXPECT_TRUE(witness.process().Running());
    EXPECT_TRUE(machine.tray->process().WaitForExit(5000)) << "the tray program still runs";
    EXPECT_EQ(L"", EarlierProductVersion());
    // Each version brings a file named after it, so these two tests show that the files were
    // exchanged and not just the uninstall entries.
    EXPECT_FALSE(FileExists(folder + L"\\Release 2.0.4.txt"));
    EXPECT_EQ(L"2.1.0", NewProductVersion());
    EXPECT_TRUE(FileExists(folder + L"\\Release 2.1.0.txt"));
}

void CheckBadPackageKeepsVersion() {
    // Each kind gets a machine and a kit of its own, both taken down at the end of the turn, so
    // what one bad package causes cannot carry over to the next.
    for (const auto& bad : kBadPackages) {
        EngineInstalled machine;
        ASSERT_FALSE(testing::Test::HasFailure()) << "the sample machine could not be laid out";
        KitFolder kit(L"2.1.0");
        SpoilPackage(kit.package(), bad.kind);
        // RunSetup expects exit code 0 here too, so a bad package must show in what is installed
        // and not in Setup's exit code.
        RunSetupAndWaitForInstallation(Quoted(kit.setup()) + L" /qn");
        EXPECT_EQ(L"2.0.4", EarlierProductVersion()) << "package " << bad.name;
        EXPECT_TRUE(FileExists(machine.folder + L"\\FerroluxApp.exe")) << "package " << bad.name;
        EXPECT_TRUE(FileExists(machine.folder + L"\\Release 2.0.4.txt")) << "package " << bad.name;
        EXPECT_EQ(L"", NewProductVersion()) << "package " << bad.name;
    }
}

void CheckScriptInstalledVersion() {
    ScriptInstalled machine;
    ASSERT_FALSE(testing::Test::HasFailure()) << "the sample machine could not be laid out";
    // Started before Setup, because ReplaceWithNewVersion expects Setup to have ended it.
    // TrayEnded is true without a tray program, so leaving this out would pass unnoticed.
    machine.StartTray(machine.tray());
    ReplaceWithNewVersion(machine);
    // Its read-only and hidden files with it.
    EXPECT_TRUE(machine.WhollyGone())
        << "the old version is not wholly gone: " << machine.Left(machine.tray());
    // WhollyGone looks at the product's folder alone; this catches a removal that went one level
    // too high.
    EXPECT_TRUE(FileExists(Parent(machine.layout().folder))) << "the folder around it went too";
}

void CheckScriptInstalledWithHeldFile() {
    ScriptInstalled machine;
    ASSERT_FALSE(testing::Test::HasFailure()) << "the sample machine could not be laid out";
    // Another program has a log open without letting it be deleted.
    const std::wstring held = machine.layout().folder + L"\\Logs\\charger.log";
    // Sharing for reading but not for deletion makes an attempt to delete the log fail while this
    // handle is open. Being declared after machine, it closes before the cleanup deletes the
    // folder.
    ScopedHandle holder(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder) << "cannot hold the log, error " << GetLastError();
    machine.StartTray(machine.tray());
    ReplaceWithNewVersion(machine);
    EXPECT_TRUE(FileExists(held));
    // While the held log exists its folder does too, so WhollyGone is false. The check then passes
    // only if the entry, the shortcut and the tray program all remain.
    ExpectGoneOrFindable(machine, machine.tray());
}

void CheckScriptInstalledWithJunction() {
    ScriptInstalled machine;
    OutsideFolder outside;
    // The junction stands inside the folder that Setup removes, so a deletion that followed it
    // would take keep.txt from the outside folder.
    ASSERT_TRUE(MakeJunction(machine.layout().folder + L"\\Data", outside.temp.path()))
        << "cannot make a junction, error " << GetLastError();
    machine.StartTray(machine.tray());
    ReplaceWithNewVersion(machine);
    EXPECT_TRUE(outside.Untouched()) << "the removal reached through the junction";
    ExpectGoneOrFindable(machine, machine.tray());
}

void CheckScriptInstalledThroughDriveLetter() {
    ScriptInstalled machine;
    // An installation inside the Windows folder, its shortcut leading there
    // through a drive letter made onto a folder of its own.
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring base = std::wstring(windows) + L"\\Temp\\FerroluxChecks";
    // Registered before the folder is made, so that an assertion failing further down still gets
    // it cleaned up.
    machine.restore().Path(base);
    const std::wstring inside = base + L"\\Ferrolux";
    // CreateDirectoryW makes one level at a time, so the outer folder comes first.
    CreateDirectoryW(base.c_str(), nullptr);
    CreateDirectoryW(inside.c_str(), nullptr);
    WriteLegacyTree(inside);
    ASSERT_TRUE(CopyFileW(TestProgram(L"TrayStandIn.exe").c_str(),
                          (inside + L"\\FerroluxApp.exe").c_str(), FALSE));
    // Declared after machine, so the letter is withdrawn before the folder behind it is deleted.
    SubstLetter letter(base);
    ASSERT_FALSE(letter.drive().empty()) << "cannot make a drive letter, error " << GetLastError();
    // With the letter Z the shortcut says Z:\Ferrolux\FerroluxApp.exe, a path whose text gives no
    // sign of the Windows folder it really leads into.
    WriteRawShortcut(machine.layout().shortcut, letter.drive() + L"\\Ferrolux\\FerroluxApp.exe");
    // Runs from the real path, so the running image and the shortcut name the same file
    // differently.
    machine.StartTray(inside + L"\\FerroluxApp.exe");
    ReplaceWithNewVersion(machine);
    EXPECT_TRUE(FileExists(inside + L"\\Charger.dll")) << "a folder inside Windows was entered";
    EXPECT_TRUE(FileExists(inside + L"\\FerroluxApp.exe"));
    // WhollyGone looks at the usual folder of the layout, Findable at the image given here, which
    // is where the shortcut leads.
    ExpectGoneOrFindable(machine, inside + L"\\FerroluxApp.exe");
}

void CheckScriptInstalledWithClosedAccess() {
    ScriptInstalled machine;
    const std::wstring locked = machine.layout().folder + L"\\Locked";
    CreateDirectoryW(locked.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(TestProgram(L"TrayStandIn.exe").c_str(),
                          (locked + L"\\settings.dat").c_str(), FALSE));
    // The file is shut before its folder, while the folder still lets this program reach it.
    ASSERT_TRUE(ShutEveryoneOut(locked + L"\\settings.dat") && ShutEveryoneOut(locked))
        << "cannot change the owner and rules, error " << GetLastError();
    // Proves the obstacle is real; if the folder could still be read, its removal would show
    // nothing about closed access.
    ASSERT_FALSE(OpensForReading(locked)) << "the rules do not shut the administrator out";
    machine.StartTray(machine.tray());
    ReplaceWithNewVersion(machine);
    // Stricter than for a held file: closed rules can be overcome by an administrator, so being
    // still findable is not enough.
    EXPECT_TRUE(machine.WhollyGone())
        << "the old version is not wholly gone: " << machine.Left(machine.tray());
}

void CheckAnotherInstallationRunning() {
    EngineInstalled machine;
    ASSERT_FALSE(testing::Test::HasFailure()) << "the sample machine could not be laid out";
    const std::wstring& folder = machine.folder;
    KitFolder kit(L"2.1.0");
    {
        // The lock the installer service holds while an installation runs.
        ScopedHandle lock(CreateMutexW(nullptr, TRUE, L"Global\\_MSIExecute"));
        // CreateMutexW also succeeds on a mutex that exists, and then does not make this thread
        // its owner; the last error tells the two apart and has to be read at once.
        ASSERT_TRUE(lock && GetLastError() != ERROR_ALREADY_EXISTS)
            << "an installation runs already";
        // Not the waiting variant: it would wait for this very lock to come free and fail after
        // 180 seconds.
        RunSetup(Quoted(kit.setup()) + L" /qn");
        // The owning thread has to release the lock, and the block closes the handle before
        // machine is destroyed, since its cleanup waits for the lock and then uninstalls.
        ReleaseMutex(lock.get());
    }
    EXPECT_EQ(L"2.0.4", EarlierProductVersion()) << "2.0.4 is no longer findable";
    EXPECT_TRUE(FileExists(folder + L"\\FerroluxApp.exe"));
    EXPECT_TRUE(FileExists(folder + L"\\Release 2.0.4.txt"));
}

void CheckSetupFromShare() {
    MachineRestore restore;
    KitFolder kit(L"2.1.0");
    // Declared after the kit, so the share is withdrawn before the folder it shows is deleted.
    LocalShare share(kit.folder());
    ASSERT_EQ(static_cast<NET_API_STATUS>(NERR_Success), share.status()) << "cannot share the kit";
    // The files are local, but the path starts with \\localhost, so Setup and its package are
    // reached as on a network share.
    RunSetupAndWaitForInstallation(
        Quoted(L"\\\\localhost\\" + std::wstring(kShareName) + L"\\Setup.exe") + L" /qn");
    EXPECT_EQ(L"2.1.0", NewProductVersion());
}

void CheckSetupNeedsElevation() {
    ScopedHandle token;
    // If the token cannot be read this value stands, and the check skips itself below.
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        GetTokenInformation(token.get(), TokenElevationType, &type, sizeof(type), &size);
    if (type != TokenElevationTypeFull)
        GTEST_SKIP() << "this session is not elevated through UAC (UAC off, or the built-in "
                        "administrator): Windows asks no program for elevation here";
    MachineRestore restore;
    KitFolder kit(L"2.1.0");
    SAFER_LEVEL_HANDLE level = nullptr;
    ASSERT_TRUE(SaferCreateLevel(SAFER_SCOPEID_USER, SAFER_LEVELID_NORMALUSER, SAFER_LEVEL_OPEN,
                                 &level, nullptr));
    ScopedHandle standard;
    // The result is kept and tested after SaferCloseLevel, so a failing assertion cannot leave the
    // level open. The null token means that of this process.
    const BOOL computed = SaferComputeTokenFromLevel(level, nullptr, standard.put(), 0, nullptr);
    SaferCloseLevel(level);
    ASSERT_TRUE(computed) << "no standard user's token, error " << GetLastError();
    // A string of its own, because CreateProcessAsUserW may write into the command line it is
    // given.
    std::wstring line = Quoted(kit.setup()) + L" /qn";
    // CreateProcessAsUserW asks its caller for this privilege; without it the error would be about
    // the privilege and not about elevation.
    const ScopedPrivilege quota(L"SeIncreaseQuotaPrivilege");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    const BOOL ran = CreateProcessAsUserW(standard.get(), nullptr, line.data(), nullptr, nullptr,
                                          FALSE, 0, nullptr, nullptr, &startup, &started);
    // Read straight after the call, before closing handles or a test message can change it.
    const DWORD error = GetLastError();
    // Reached only when the check is about to fail: Setup gets time to end, so that the cleanup
    // does not run beside it.
    if (ran) {
        ScopedHandle process(started.hProcess);
        ScopedHandle thread(started.hThread);
        WaitForSingleObject(process.get(), 200000);
    }
    EXPECT_FALSE(ran) << "Setup ran without elevation";
    // Creating a process shows no elevation prompt; it refuses with 740, so this runs without
    // anyone at the screen.
    EXPECT_EQ(kElevationRequired, error);
    EXPECT_EQ(L"", NewProductVersion());
}
