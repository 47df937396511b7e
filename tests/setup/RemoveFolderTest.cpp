// Folder removal on real files under Wine. Wine runs the tests as root and
// keeps no access rules, so what removal does to owners and access rules is
// read from the calls it makes (FileSecurityRecorder), and read-only folders
// and links the way Windows lists them are shown through the listing.
#include "setup/RemoveFolder.h"

#include "tests/support/DebugCapture.h"
#include "tests/support/FileSecurityRecorder.h"
#include "tests/support/ImportSlot.h"
#include "tests/support/LegacyMachine.h"
#include "tests/support/LinuxLink.h"
#include "tests/support/ScratchDrive.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrayProgramFile.h"

#include "common/Scoped.h"

#include <shlobj.h>
#include <winternl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

KIT_IMPORT_SLOT(FindFirstFileW);
KIT_IMPORT_SLOT(FindNextFileW);
KIT_IMPORT_SLOT(NtQueryInformationFile);
KIT_IMPORT_SLOT(GetProcAddress);
KIT_IMPORT_SLOT(DeleteFileW);
KIT_IMPORT_SLOT(RemoveDirectoryW);
KIT_IMPORT_SLOT(NtSetInformationFile);
KIT_IMPORT_SLOT(GetVersionExW);

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::wstring kPrefix = L"<FerroluxApp><MSIstarter> ";
const std::wstring kOwner = L"owner token user";
// A reparse point's attribute and a symbolic link's tag, as listings and
// handles report them.
constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD kSymlink = 0xA000000C; // IO_REPARSE_TAG_SYMLINK
const std::wstring kAdministratorsOnly =
    L"dacl [allow S-1-5-32-544 10000000 flags 0] revision 2 size 32";

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The owner and access rules of a file or folder, as stored.
std::vector<BYTE> SecurityOf(const std::wstring& path) {
    std::vector<BYTE> descriptor(4096);
    DWORD size = 0;
    if (!GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                          descriptor.data(), static_cast<DWORD>(descriptor.size()), &size))
        return {};
    descriptor.resize(size);
    return descriptor;
}

// Gives path access rules of its own (the user may do anything, everyone may
// read), so that a change shows: Wine gives new files none.
void GiveAccessRules(const std::wstring& path) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    alignas(TOKEN_USER) BYTE user[1024];
    DWORD size = 0;
    const BOOL read = GetTokenInformation(token, TokenUser, user, sizeof(user), &size);
    CloseHandle(token);
    ASSERT_TRUE(read);
    BYTE world[SECURITY_MAX_SID_SIZE];
    DWORD worldSize = sizeof(world);
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, world, &worldSize));
    alignas(ACL) BYTE acl[256];
    auto* dacl = reinterpret_cast<PACL>(acl);
    ASSERT_TRUE(InitializeAcl(dacl, sizeof(acl), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(dacl, ACL_REVISION, GENERIC_ALL,
                                    reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
    ASSERT_TRUE(AddAccessAllowedAce(dacl, ACL_REVISION, GENERIC_READ, world));
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
    ASSERT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, &descriptor));
}

// What lies outside the old folder, to show that nothing of it changed:
// each file's content, owner and access rules.
class Outside {
  public:
    Outside(const TempFolder& temp, std::vector<std::wstring> files) : temp_(temp) {
        for (const std::wstring& file : files) {
            temp.WriteFile(file, "outside " + std::string(file.begin(), file.end()));
            GiveAccessRules(temp / file);
            kept_[file];
        }
        Keep();
    }
    // Takes the files as they are now as what must not change.
    void Keep() {
        for (auto& [file, state] : kept_)
            state = {ReadWholeFile(temp_ / file), SecurityOf(temp_ / file)};
    }
    void ExpectUnchanged() const {
        for (const auto& [file, state] : kept_) {
            SCOPED_TRACE(std::string(file.begin(), file.end()));
            EXPECT_EQ(state.first, ReadWholeFile(temp_ / file));
            EXPECT_FALSE(state.second.empty());
            EXPECT_EQ(state.second, SecurityOf(temp_ / file));
        }
    }

  private:
    const TempFolder& temp_;
    std::map<std::wstring, std::pair<std::string, std::vector<BYTE>>> kept_;
};

void SetAttributes(const std::wstring& path, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes)) << "cannot mark a test file";
}

// How the system shows an entry that Wine cannot make: attribute bits added to
// its listing and to what its handle tells, and the reparse tag of each.
struct Look {
    DWORD listed = 0;
    DWORD listedTag = 0;
    DWORD held = 0;
    DWORD heldTag = 0;
};

// Entries, by name, shown as the system would show them. Without the tag
// query, the system is one that lacks GetFileInformationByHandleEx (XP).
class ShownWith {
  public:
    explicit ShownWith(std::map<std::wstring, Look> looks, bool tagQuery = true) {
        looks_ = std::move(looks);
        tagQuery_ = tagQuery;
    }
    ~ShownWith() { looks_.clear(); }

  private:
    static const Look* Of(const std::wstring& path) {
        auto found = looks_.find(path.substr(path.rfind(L'\\') + 1));
        return found == looks_.end() ? nullptr : &found->second;
    }
    static const Look* Of(HANDLE handle) {
        wchar_t path[1100] = {};
        GetFinalPathNameByHandleW(handle, path, 1100, 0);
        return Of(std::wstring(path));
    }
    static void Listed(LPWIN32_FIND_DATAW entry) {
        if (const Look* look = Of(std::wstring(entry->cFileName))) {
            entry->dwFileAttributes |= look->listed;
            if (look->listedTag)
                entry->dwReserved0 = look->listedTag;
        }
    }
    static HANDLE WINAPI First(LPCWSTR pattern, LPWIN32_FIND_DATAW entry) {
        HANDLE listing = first_->original()(pattern, entry);
        if (listing != INVALID_HANDLE_VALUE)
            Listed(entry);
        return listing;
    }
    static BOOL WINAPI Next(HANDLE listing, LPWIN32_FIND_DATAW entry) {
        BOOL found = next_->original()(listing, entry);
        if (found)
            Listed(entry);
        return found;
    }
    static NTSTATUS NTAPI Held(HANDLE handle, PIO_STATUS_BLOCK status, PVOID data, ULONG size,
                               FILE_INFORMATION_CLASS kind) {
        NTSTATUS read = held_->original()(handle, status, data, size, kind);
        if (const Look* look = read >= 0 && kind == FileBasicInformation ? Of(handle) : nullptr)
            static_cast<FILE_BASIC_INFO*>(data)->FileAttributes |= look->held;
        return read;
    }
    static BOOL WINAPI QueryTag(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID data,
                                DWORD size) {
        const Look* look = Of(handle);
        if (kind != FileAttributeTagInfo || !look || !look->heldTag)
            return GetFileInformationByHandleEx(handle, kind, data, size);
        auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(data);
        tag->FileAttributes = FILE_ATTRIBUTE_REPARSE_POINT | look->held;
        tag->ReparseTag = look->heldTag;
        return TRUE;
    }
    static FARPROC WINAPI Lookup(HMODULE module, LPCSTR name) {
        if (HIWORD(name) && strcmp(name, "GetFileInformationByHandleEx") == 0)
            return tagQuery_ ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(QueryTag))
                             : nullptr;
        return lookup_->original()(module, name);
    }

    static inline std::map<std::wstring, Look> looks_;
    static inline bool tagQuery_ = true;
    static inline ImportSwap<decltype(&::FindFirstFileW)>* first_;
    static inline ImportSwap<decltype(&::FindNextFileW)>* next_;
    static inline ImportSwap<decltype(&::NtQueryInformationFile)>* held_;
    static inline ImportSwap<decltype(&::GetProcAddress)>* lookup_;
    ImportSwap<decltype(&::FindFirstFileW)> firstSwap_{KIT_SLOT(FindFirstFileW), First};
    ImportSwap<decltype(&::FindNextFileW)> nextSwap_{KIT_SLOT(FindNextFileW), Next};
    ImportSwap<decltype(&::NtQueryInformationFile)> heldSwap_{KIT_SLOT(NtQueryInformationFile),
                                                              Held};
    ImportSwap<decltype(&::GetProcAddress)> lookupSwap_{KIT_SLOT(GetProcAddress), Lookup};
    // Set once the swaps exist, before any call can come.
    bool ready_ = (first_ = &firstSwap_, next_ = &nextSwap_, held_ = &heldSwap_,
                   lookup_ = &lookupSwap_, true);
};

// The names the system lists in folder, in its order.
std::vector<std::wstring> Listed(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    return names;
}

TEST(RemoveFolder, RefusesADriveRootOrShorterWithATraceLine) {
    for (const wchar_t* path : {L"", L"C:", L"C:\\"}) {
        SCOPED_TRACE(path);
        FileSecurityRecorder recorder(L"C:");
        DebugCapture capture;
        RemoveFolder(path);
        EXPECT_EQ((std::vector<std::wstring>{L"RemoveFolder, ignore \"" + std::wstring(path) +
                                             L"\" folder\n"}),
                  WithoutPrefix(capture.lines(), kPrefix));
        EXPECT_THAT(recorder.events(), IsEmpty());
    }
}

TEST(RemoveFolder, AcceptsAFourCharacterPath) {
    const std::wstring folder = L"C:\\q";
    ASSERT_FALSE(Exists(folder)) << "the test needs C:\\q for itself";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    CloseHandle(CreateFileW((folder + L"\\FerroluxApp.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, 0, nullptr));
    DebugCapture capture;
    RemoveFolder(folder.c_str());
    EXPECT_THAT(capture.lines(), IsEmpty());
    EXPECT_FALSE(Exists(folder));
    DeleteTree(folder);
}

TEST(RemoveFolder, RemovesEveryKindOfEntryDepthFirstInListingOrder) {
    TempFolder temp;
    const std::wstring old = temp / L"old";
    WriteTrayProgram(temp);
    temp.WriteFile(L"old\\normal.txt", "n");
    temp.WriteFile(L"old\\readonly.txt", "r");
    temp.WriteFile(L"old\\hidden.txt", "h");
    temp.WriteFile(L"old\\system.dat", "s");
    temp.WriteFile(L"old\\rosub\\inner.txt", "i");
    temp.WriteFile(L"old\\rosub\\inner-hidden.txt", "i");
    temp.WriteFile(L"old\\rosub\\deeper\\last.txt", "l");
    SetAttributes(old + L"\\readonly.txt", FILE_ATTRIBUTE_READONLY);
    SetAttributes(old + L"\\hidden.txt", FILE_ATTRIBUTE_HIDDEN);
    SetAttributes(old + L"\\system.dat", FILE_ATTRIBUTE_SYSTEM);
    SetAttributes(old + L"\\rosub\\inner.txt", FILE_ATTRIBUTE_READONLY);
    SetAttributes(old + L"\\rosub\\inner-hidden.txt",
                  FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // The tray program goes last, whatever its place in the listing.
    std::vector<std::wstring> topOrder = Listed(old);
    const auto tray = std::find(topOrder.begin(), topOrder.end(), std::wstring(L"FerroluxApp.exe"));
    ASSERT_NE(topOrder.end(), tray);
    std::rotate(tray, tray + 1, topOrder.end());
    const std::vector<std::wstring> innerOrder = Listed(old + L"\\rosub");

    {
        // Wine keeps no read-only bit on folders; Windows does.
        ShownWith readOnlyFolder(
            {{L"rosub", {FILE_ATTRIBUTE_READONLY, 0, FILE_ATTRIBUTE_READONLY, 0}}});
        FileSecurityRecorder recorder(temp.path());
        RemoveFolder(old.c_str());

        EXPECT_FALSE(Exists(old));
        const std::vector<std::wstring> events = recorder.events();
        // Each entry: read-only bit cleared, owner, access, then removal.
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\normal.txt"),
                    ElementsAre(kOwner, kAdministratorsOnly, L"delete"));
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\readonly.txt"),
                    ElementsAre(L"attributes 20", kOwner, kAdministratorsOnly, L"delete"));
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\hidden.txt"),
                    ElementsAre(kOwner, kAdministratorsOnly, L"delete"));
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\rosub\\inner-hidden.txt"),
                    ElementsAre(L"attributes 22", kOwner, kAdministratorsOnly, L"delete"));
        // A folder is opened up by its parent and again before its removal.
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\rosub"),
                    ElementsAre(L"attributes 10", kOwner, kAdministratorsOnly, L"attributes 10",
                                kOwner, kAdministratorsOnly, L"rmdir"));
        // The folder itself is taken over before it is walked, and again
        // before its removal.
        EXPECT_THAT(recorder.EventsOf(L"~\\old"), ElementsAre(kOwner, kAdministratorsOnly, kOwner,
                                                              kAdministratorsOnly, L"rmdir"));
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(L"rmdir ~\\old", events[events.size() - 2]);
        // Everything went through handles of the entries themselves, and
        // each folder walked was held against renaming.
        EXPECT_THAT(events, Not(Contains(HasSubstr(L" by name"))));
        EXPECT_THAT(recorder.opens(),
                    Each(Not(AllOf(HasSubstr(L"~"), HasSubstr(L"following links")))));
        for (const wchar_t* folder : {L"~\\old", L"~\\old\\rosub", L"~\\old\\rosub\\deeper"})
            EXPECT_THAT(recorder.opens(),
                        Contains(std::wstring(L"open \\\\?\\") + folder + L" share rw"));

        // Depth first: everything inside rosub goes between its opening up
        // and its removal; the entries of a level come in listing order.
        const std::vector<size_t> rosub = recorder.Positions(L"~\\old\\rosub");
        ASSERT_FALSE(rosub.empty());
        for (const std::wstring& name : innerOrder) {
            for (size_t at : recorder.Positions(L"~\\old\\rosub\\" + name)) {
                EXPECT_GT(at, rosub.front()) << name;
                EXPECT_LT(at, rosub.back()) << name;
            }
        }
        size_t previous = 0;
        for (const std::wstring& name : topOrder) {
            const std::vector<size_t> at = recorder.Positions(L"~\\old\\" + name);
            ASSERT_FALSE(at.empty()) << name;
            EXPECT_GE(at.front(), previous) << name << " out of listing order";
            previous = at.back();
        }
    }
}

// A file held open by another program stays, and with it the folders above
// it and the tray program, which the next run knows the folder by; once the
// file is let go, the next run removes the rest. Held without delete sharing
// it cannot be opened for deletion at all; held with it, it is marked for
// deletion and lingers until it is closed.
TEST(RemoveFolder, AnEntryInUseStaysWithTheFoldersAboveItAndTheTrayProgramForTheNextRun) {
    const struct {
        const char* holder;
        DWORD share;
        unsigned left; // entries counted as left by the first run
    } cases[] = {
        {"without delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, 4},
        {"with delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        TempFolder temp;
        WriteTrayProgram(temp);
        temp.WriteFile(L"old\\a\\b\\held.txt", "held");
        temp.WriteFile(L"old\\a\\b\\free.txt", "free");
        temp.WriteFile(L"old\\other.txt", "other");
        const std::wstring held = temp / L"old\\a\\b\\held.txt";
        HANDLE open =
            CreateFileW(held.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, open);

        unsigned left = 0;
        {
            FileSecurityRecorder recorder(temp.path());
            left = RemoveFolder((temp / L"old").c_str());
            EXPECT_THAT(recorder.events(), Not(Contains(HasSubstr(L"S-1-1-0"))));
            // Whatever stays is closed to everyone but the administrators.
            for (const wchar_t* kept :
                 {L"~\\old\\a\\b\\held.txt", L"~\\old\\a\\b", L"~\\old\\a", L"~\\old"}) {
                SCOPED_TRACE(kept);
                std::wstring lastAccess;
                for (const std::wstring& event : recorder.EventsOf(kept))
                    if (event.compare(0, 5, L"dacl ") == 0)
                        lastAccess = event;
                EXPECT_EQ(kAdministratorsOnly, lastAccess);
            }
        }
        EXPECT_EQ(c.left, left);
        EXPECT_TRUE(Exists(held));
        EXPECT_TRUE(Exists(temp / L"old\\a\\b"));
        EXPECT_TRUE(Exists(temp / L"old\\FerroluxApp.exe"));
        EXPECT_FALSE(Exists(temp / L"old\\a\\b\\free.txt"));
        EXPECT_FALSE(Exists(temp / L"old\\other.txt"));

        CloseHandle(open);
        EXPECT_EQ(0u, RemoveFolder((temp / L"old").c_str()));
        EXPECT_FALSE(Exists(temp / L"old"));
    }
}

TEST(RemoveFolder, RemovesALinkAsALinkAndLeavesWhatItPointsTo) {
    // Wine removes the target of a link to an empty folder and cannot remove
    // a link to a folder with files (LinuxLink.h). The targets here hold
    // files, so Wine leaves them alone whatever is asked of the link, and
    // what is asked is read from the calls: one removal of the link itself.
    TempFolder temp;
    temp.WriteFile(L"outside\\keep.txt", "keep");
    WriteTrayProgram(temp);
    temp.WriteFile(L"old\\plain.txt", "plain");
    temp.WriteFile(L"old\\file-link.txt", "listed as a file link");
    LinuxLink folderLink(temp / L"outside", temp / L"old\\folder-link");
    ASSERT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              GetFileAttributesW((temp / L"old\\folder-link").c_str()) &
                  (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));

    // Wine lists a link to a file as a plain file; Windows marks it.
    ShownWith fileLink({{L"file-link.txt", {FILE_ATTRIBUTE_REPARSE_POINT}}});
    {
        FileSecurityRecorder recorder(temp.path());
        RemoveFolder((temp / L"old").c_str());
        // Wine opens a folder link's target: its handle names the place
        // outside, so the link is left alone (Windows opens the link itself,
        // which is removed as a link).
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\folder-link"), IsEmpty());
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\file-link.txt"), ElementsAre(L"delete"));
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\plain.txt"),
                    ElementsAre(kOwner, kAdministratorsOnly, L"delete"));
        EXPECT_THAT(recorder.events(), Not(Contains(HasSubstr(L"\\outside"))));
        EXPECT_THAT(recorder.events(), Not(Contains(HasSubstr(L"\\folder-link\\"))));
    }
    EXPECT_EQ("keep", ReadWholeFile(temp / L"outside\\keep.txt"));
}

TEST(RemoveFolder, RefusesAFolderThatIsALinkOrLiesBelowOne) {
    // "above" is a link to "real", which holds files (LinuxLink.h).
    TempFolder temp;
    Outside real(temp, {L"real\\keep.txt", L"real\\mid\\old\\a.txt", L"real\\mid\\b.txt",
                        L"real\\FerroluxApp.exe", L"real\\mid\\FerroluxApp.exe",
                        L"real\\mid\\old\\FerroluxApp.exe"});
    LinuxLink above(temp / L"real", temp / L"above");
    for (const wchar_t* folder : {L"above\\mid\\old", L"above\\mid", L"above"}) {
        SCOPED_TRACE(folder);
        const std::wstring path = temp / folder;
        FileSecurityRecorder recorder(temp.path());
        DebugCapture capture;
        RemoveFolder(path.c_str());
        EXPECT_EQ((std::vector<std::wstring>{L"RemoveFolder, ignore \"" + path + L"\" folder\n"}),
                  WithoutPrefix(capture.lines(), kPrefix));
        EXPECT_THAT(recorder.events(), IsEmpty());
        real.ExpectUnchanged();
    }
}

// Tries to rename the folder sub and put a link to outside in its place,
// just before its listing begins or once it has ended.
struct Swapper {
    static HANDLE WINAPI First(LPCWSTR pattern, LPWIN32_FIND_DATAW entry) {
        const bool sub = std::wstring(pattern) == L"\\\\?\\" + self->sub + L"\\*.*";
        if (sub && !self->atEnd)
            self->Swap();
        HANDLE listing = self->first.original()(pattern, entry);
        if (sub)
            self->subListing = listing;
        return listing;
    }
    static BOOL WINAPI Next(HANDLE listing, LPWIN32_FIND_DATAW entry) {
        BOOL found = self->next.original()(listing, entry);
        if (!found && listing == self->subListing && self->atEnd)
            self->Swap();
        return found;
    }
    void Swap() {
        if (tried)
            return;
        tried = true;
        moved = MoveFileW(sub.c_str(), (sub + L"-moved").c_str());
        error = GetLastError();
        if (moved)
            link = std::make_unique<LinuxLink>(outside, sub);
    }

    static inline Swapper* self;
    std::wstring sub;
    std::wstring outside;
    bool atEnd = false;
    HANDLE subListing = INVALID_HANDLE_VALUE;
    bool tried = false;
    BOOL moved = FALSE;
    DWORD error = 0;
    std::unique_ptr<LinuxLink> link;
    ImportSwap<decltype(&::FindFirstFileW)> first{KIT_SLOT(FindFirstFileW), First};
    ImportSwap<decltype(&::FindNextFileW)> next{KIT_SLOT(FindNextFileW), Next};
};

TEST(RemoveFolder, AFolderBeingWalkedCannotBeSwappedForALink) {
    // Someone who may write in the old folder tries to put a link to
    // "outside" in place of "sub" while it is walked: after it was checked,
    // just before its listing (its entries' paths would lead outside), and
    // once its listing has ended (its own last step would).
    for (bool atEnd : {false, true}) {
        SCOPED_TRACE(atEnd ? "after the listing" : "before the listing");
        TempFolder temp;
        // The same names inside and outside: a path through the link would
        // lead to the outside file.
        WriteTrayProgram(temp);
        temp.WriteFile(L"old\\sub\\a.txt", "inside");
        Outside outside(temp, {L"outside\\a.txt", L"outside\\keep.txt"});
        const std::vector<BYTE> outsideFolder = SecurityOf(temp / L"outside");
        Swapper swapper;
        swapper.sub = temp / L"old\\sub";
        swapper.outside = temp / L"outside";
        swapper.atEnd = atEnd;
        Swapper::self = &swapper;
        {
            FileSecurityRecorder recorder(temp.path());
            RemoveFolder((temp / L"old").c_str());
            EXPECT_THAT(
                recorder.EventsOf(L"~\\old\\sub"),
                ElementsAre(kOwner, kAdministratorsOnly, kOwner, kAdministratorsOnly, L"rmdir"));
        }
        EXPECT_TRUE(swapper.tried);
        EXPECT_FALSE(swapper.moved) << "the folder was renamed while it was walked";
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), swapper.error);
        outside.ExpectUnchanged();
        EXPECT_EQ(outsideFolder, SecurityOf(temp / L"outside"));
        EXPECT_FALSE(Exists(temp / L"old"));
        swapper.link.reset();
    }
}

decltype(&::NtSetInformationFile) g_setInformation;

NTSTATUS NTAPI NoDispositionEx(HANDLE object, PIO_STATUS_BLOCK status, PVOID data, ULONG size,
                               FILE_INFORMATION_CLASS kind) {
    if (kind == static_cast<FILE_INFORMATION_CLASS>(64)) // FileDispositionInformationEx
        return static_cast<NTSTATUS>(0xC0000003L);       // STATUS_INVALID_INFO_CLASS
    return g_setInformation(object, status, data, size, kind);
}

// The other names of a hard-linked file, maybe outside the folder, share its
// attributes, owner and access rules: the removal takes only its name, also
// from a read-only file, and leaves the file as it found it. Windows before
// 10 (1809) offers no deletion that ignores the read-only bit.
TEST(RemoveFolder, AHardLinkedFileLosesOnlyItsName) {
    for (const DWORD readOnly : {DWORD{0}, DWORD{FILE_ATTRIBUTE_READONLY}}) {
        for (const bool ignoringReadOnly : {true, false}) {
            SCOPED_TRACE(std::string(readOnly ? "read-only" : "writable") +
                         (ignoringReadOnly ? "" : ", no deletion that ignores the read-only bit"));
            TempFolder temp;
            WriteTrayProgram(temp);
            temp.WriteFile(L"old\\own.txt", "own");
            Outside outside(temp, {L"outside\\shared.txt"});
            const std::wstring shared = temp / L"outside\\shared.txt";
            ASSERT_TRUE(
                CreateHardLinkW((temp / L"old\\shared.txt").c_str(), shared.c_str(), nullptr));
            SetAttributes(shared, GetFileAttributesW(shared.c_str()) | readOnly);
            outside.Keep();
            const DWORD attributes = GetFileAttributesW(shared.c_str());

            std::unique_ptr<ImportSwap<decltype(&::NtSetInformationFile)>> older;
            if (!ignoringReadOnly) {
                older = std::make_unique<ImportSwap<decltype(&::NtSetInformationFile)>>(
                    KIT_SLOT(NtSetInformationFile), NoDispositionEx);
                g_setInformation = older->original();
            }
            FileSecurityRecorder recorder(temp.path());
            EXPECT_EQ(0u, RemoveFolder((temp / L"old").c_str()));

            EXPECT_THAT(recorder.EventsOf(L"~\\old\\shared.txt"),
                        AllOf(Contains(L"delete"), Not(Contains(HasSubstr(L"owner"))),
                              Not(Contains(HasSubstr(L"dacl")))));
            EXPECT_THAT(recorder.EventsOf(L"~\\old\\own.txt"),
                        ElementsAre(kOwner, kAdministratorsOnly, L"delete"));
            EXPECT_FALSE(Exists(temp / L"old"));
            outside.ExpectUnchanged();
            EXPECT_EQ(attributes, GetFileAttributesW(shared.c_str()));
            SetAttributes(shared, FILE_ATTRIBUTE_NORMAL);
        }
    }
}

TEST(RemoveFolder, OnlyNameSurrogateReparsePointsCountAsLinks) {
    constexpr DWORD kDedup = 0x80000013; // IO_REPARSE_TAG_DEDUP
    constexpr DWORD kCloud = 0x9000001A; // IO_REPARSE_TAG_CLOUD_6
    const std::vector<std::wstring> ordinary = {kOwner, kAdministratorsOnly, L"delete"};
    const std::vector<std::wstring> link = {L"delete"};
    const struct {
        const char* what;
        Look look;
        bool tagQuery;
        std::vector<std::wstring> events;
    } cases[] = {
        {"deduplicated file", {kReparse, kDedup, kReparse, kDedup}, true, ordinary},
        {"cloud placeholder", {kReparse, kCloud, kReparse, kCloud}, true, ordinary},
        {"listed plain, a symbolic link by its handle", {0, 0, kReparse, kSymlink}, true, link},
        {"listed deduplicated, a symbolic link by its handle",
         {kReparse, kDedup, kReparse, kSymlink},
         true,
         link},
        {"a reparse point where no tag can be read (XP)",
         {kReparse, kDedup, kReparse, kDedup},
         false,
         link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        WriteTrayProgram(temp);
        temp.WriteFile(L"old\\tagged.dat", "t");
        ShownWith tagged({{L"tagged.dat", c.look}}, c.tagQuery);
        FileSecurityRecorder recorder(temp.path());
        RemoveFolder((temp / L"old").c_str());
        EXPECT_EQ(c.events, recorder.EventsOf(L"~\\old\\tagged.dat"));
        EXPECT_FALSE(Exists(temp / L"old"));
    }
}

TEST(RemoveFolder, AnEntryWhosePathDoesNotFitStaysAndNoCutPathIsTouched) {
    TempFolder temp;
    // A folder whose path leaves room for short names only.
    std::wstring deep = L"old";
    while ((temp / deep).size() + 101 <= 1000)
        deep += L"\\" + std::wstring(100, L'd');
    // With its terminator the entry's path needs one character more than 1024.
    const std::wstring longName(1023 - (temp / deep).size(), L'n');
    temp.WriteFile(deep + L"\\" + longName, "long");
    temp.WriteFile(deep + L"\\n", "short");
    WriteTrayProgram(temp);
    const std::wstring longPath = temp / (deep + L"\\" + longName);
    ASSERT_EQ(1024u, longPath.size());
    ASSERT_TRUE(Exists(longPath));

    std::set<std::wstring> real;
    for (std::wstring path = temp / deep; path.size() > temp.path().size();
         path = path.substr(0, path.rfind(L'\\')))
        real.insert(L"~" + path.substr(temp.path().size()));
    real.insert(L"~\\" + deep + L"\\n");
    real.insert(L"~\\old\\FerroluxApp.exe");

    // The entry and every folder above it stay, and the tray program with
    // them: the next run still knows the folder for the old installation.
    const unsigned folders = static_cast<unsigned>(real.size()) - 3;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        FileSecurityRecorder recorder(temp.path());
        EXPECT_EQ(1 + folders + 1, RemoveFolder((temp / L"old").c_str()));

        EXPECT_TRUE(Exists(longPath));
        EXPECT_TRUE(Exists(temp / L"old\\FerroluxApp.exe"));
        EXPECT_FALSE(Exists(temp / (deep + L"\\n")));
        for (const std::wstring& event : recorder.events()) {
            if (event.find(L'~') == std::wstring::npos)
                continue; // a privilege change
            const std::wstring path = event.substr(event.find(L'~'));
            const std::wstring named = path.substr(0, path.find(L' '));
            EXPECT_TRUE(real.count(named))
                << "acted on " << std::string(named.begin(), named.end());
        }
    }
}

// Creates a file or folder under its long form, which keeps names that a
// plain path would have the system rewrite.
void CreateLongNamed(const std::wstring& path, bool folder) {
    const std::wstring longForm = L"\\\\?\\" + path;
    if (folder) {
        ASSERT_TRUE(CreateDirectoryW(longForm.c_str(), nullptr)) << "cannot make a test folder";
        return;
    }
    HANDLE file = CreateFileW(longForm.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << "cannot make a test file";
    CloseHandle(file);
}

TEST(RemoveFolder, GoesByLongFormsAndRemovesNamesAPlainPathWouldRewrite) {
    // Named plainly, "foo." and "bar " would lose their last character and
    // "..." would name old itself.
    TempFolder temp;
    WriteTrayProgram(temp);
    CreateLongNamed(temp / L"old\\foo.", false);
    CreateLongNamed(temp / L"old\\bar ", false);
    CreateLongNamed(temp / L"old\\...", true);
    CreateLongNamed(temp / L"old\\...\\inner.", false);
    temp.WriteFile(L"old\\foo", "a plain name beside them");

    FileSecurityRecorder recorder(temp.path());
    RemoveFolder((temp / L"old").c_str());

    EXPECT_THAT(Listed(temp.path()), IsEmpty());
    EXPECT_THAT(recorder.EventsOf(L"~\\old\\foo."),
                ElementsAre(kOwner, kAdministratorsOnly, L"delete"));
    EXPECT_THAT(recorder.EventsOf(L"~\\old\\...\\inner."),
                ElementsAre(kOwner, kAdministratorsOnly, L"delete"));
    for (const std::wstring& open : recorder.opens())
        if (open.find(L"~\\old\\") != std::wstring::npos) {
            EXPECT_EQ(0u, open.find(L"open \\\\?\\~")) << std::string(open.begin(), open.end());
        }
}

TEST(RemoveFolder, RemovesOnlyAFolderThatHoldsTheTrayProgramAsAnOrdinaryFile) {
    const struct {
        const char* what;
        const wchar_t* file; // made in old
        Look look;           // how FerroluxApp.exe is shown
    } cases[] = {
        {"no tray program", L"other.exe", {}},
        {"a folder of its name", L"FerroluxApp.exe\\inner.txt", {}},
        {"a link of its name", L"FerroluxApp.exe", {kReparse, kSymlink, kReparse, kSymlink}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        temp.WriteFile(std::wstring(L"old\\") + c.file, "kept");
        temp.WriteFile(L"old\\sub\\a.txt", "kept");
        ShownWith shown({{L"FerroluxApp.exe", c.look}});
        FileSecurityRecorder recorder(temp.path());
        DebugCapture capture;
        RemoveFolder((temp / L"old").c_str());
        EXPECT_EQ((std::vector<std::wstring>{L"RemoveFolder, ignore \"" + (temp / L"old") +
                                             L"\" folder\n"}),
                  WithoutPrefix(capture.lines(), kPrefix));
        EXPECT_THAT(recorder.events(), IsEmpty());
        EXPECT_TRUE(Exists(temp / (std::wstring(L"old\\") + c.file)));
        EXPECT_TRUE(Exists(temp / L"old\\sub\\a.txt"));
    }
}

TEST(RemoveFolder, AFileSwappedForAHardLinkAfterItsOwnerChangedKeepsTheOutsideFilesRules) {
    // Someone who may write in the old folder puts a second name of an
    // outside file in place of a.txt once its owner was changed: the access
    // step goes through the handle of the file that was checked, which the
    // swap cannot reach, and the outside file keeps its rules.
    TempFolder temp;
    WriteTrayProgram(temp);
    temp.WriteFile(L"old\\a.txt", "inside");
    Outside outside(temp, {L"outside\\f.txt"});
    const std::wstring inside = temp / L"old\\a.txt";
    {
        FileSecurityRecorder recorder(temp.path());
        recorder.After(L"owner ~\\old\\a.txt token user", [&] {
            EXPECT_TRUE(MoveFileW(inside.c_str(), (inside + L"-moved").c_str()));
            EXPECT_TRUE(
                CreateHardLinkW(inside.c_str(), (temp / L"outside\\f.txt").c_str(), nullptr));
        });
        RemoveFolder((temp / L"old").c_str());
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\a.txt"),
                    ElementsAre(kOwner, kAdministratorsOnly, L"delete"));
    }
    outside.ExpectUnchanged();
}

TEST(RemoveFolder, ASubfolderSwappedForALinkAfterItWasOpenedUpIsRemovedAsALink) {
    // The same names inside and outside: a walk through the link would reach
    // the outside files.
    TempFolder temp;
    WriteTrayProgram(temp);
    temp.WriteFile(L"old\\sub\\a.txt", "inside");
    Outside outside(temp, {L"outside\\a.txt", L"outside\\keep.txt"});
    const std::wstring sub = temp / L"old\\sub";
    std::unique_ptr<LinuxLink> link;
    {
        FileSecurityRecorder recorder(temp.path());
        recorder.After(L"dacl ~\\old\\sub" + kAdministratorsOnly.substr(4), [&] {
            EXPECT_TRUE(MoveFileW(sub.c_str(), (sub + L"-moved").c_str()));
            link = std::make_unique<LinuxLink>(temp / L"outside", sub);
        });
        RemoveFolder((temp / L"old").c_str());
        ASSERT_TRUE(link) << "the swap did not happen";
        // Held again, the name leads through the link, whose handle names the
        // place outside: the link is left alone (Windows removes it as a link).
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\sub"), ElementsAre(kOwner, kAdministratorsOnly));
        EXPECT_THAT(recorder.events(), Not(Contains(HasSubstr(L"~\\old\\sub\\"))));
    }
    outside.ExpectUnchanged();
    link.reset();
}

TEST(RemoveFolder, AFileLinkThatOpensAsThePlaceOutsideIsNeitherFollowedNorTheTrayProgram) {
    // Wine lists a Linux link to a file as an ordinary file and opens what it
    // points to; deleting it by name would delete the file outside.
    const struct {
        const char* what;
        const wchar_t* link; // in old, to the outside file
        bool trayProgram;    // an ordinary tray program beside it
    } cases[] = {
        {"a link among the entries", L"link.txt", true},
        {"the tray program a link", L"FerroluxApp.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        if (c.trayProgram)
            WriteTrayProgram(temp);
        temp.WriteFile(L"old\\plain.txt", "plain");
        Outside outside(temp, {L"outside\\FerroluxApp.exe"});
        LinuxLink link(temp / L"outside\\FerroluxApp.exe",
                       temp / (std::wstring(L"old\\") + c.link));
        DebugCapture capture;
        {
            FileSecurityRecorder recorder(temp.path());
            RemoveFolder((temp / L"old").c_str());
            EXPECT_THAT(recorder.events(), Not(Contains(HasSubstr(L"outside"))));
        }
        outside.ExpectUnchanged();
        EXPECT_TRUE(Exists(temp / (std::wstring(L"old\\") + c.link)));
        // The rest goes where the folder is the old installation.
        EXPECT_EQ(c.trayProgram, !Exists(temp / L"old\\plain.txt"));
        EXPECT_EQ(c.trayProgram ? std::vector<std::wstring>{}
                                : std::vector<std::wstring>{L"RemoveFolder, ignore \"" +
                                                            (temp / L"old") + L"\" folder\n"},
                  WithoutPrefix(capture.lines(), kPrefix));
    }
}

// Wine reads the drive links it names files from anew at most once a second:
// a drive made just before is not yet the one a file is named from.
void WaitForWineToNameDrivesAnew() {
    Sleep(1500);
}

TEST(RemoveFolder, AFileLinkToTheSamePathOnAnotherDriveIsLeftAlone) {
    // The old folder's notes.txt is a Linux link to the file at the same
    // path below the root of Q:, a drive of its own: Wine opens that file
    // for the link, and only its volume tells it from an entry of the old
    // folder.
    TempFolder temp;
    WriteTrayProgram(temp);
    temp.WriteFile(L"old\\plain.txt", "plain");
    ScratchDrive drive;
    const std::wstring other = drive / ((temp / L"old\\notes.txt").substr(3));
    drive.WriteFile(other.substr(3), "on another drive");
    {
        LinuxLink link(other, temp / L"old\\notes.txt");
        WaitForWineToNameDrivesAnew();
        RemoveFolder((temp / L"old").c_str());
        EXPECT_FALSE(Exists(temp / L"old\\plain.txt"));
    }
    EXPECT_EQ("on another drive", ReadWholeFile(other));
}

BOOL WINAPI VersionFive(LPOSVERSIONINFOW info) {
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->dwMajorVersion = 5;
    return TRUE;
}

TEST(RemoveFolder, RefusesTheFoldersTheSystemNamesButNotTheirInsides) {
    // As the known-folder manager lists them (Vista and later) and as the
    // shell folder list names them (XP), and the temporary folders, here
    // made folders of a scratch drive: each holds the tray program and a
    // file of the user's, or nothing at all, which the removal of an empty
    // folder would take.
    const auto shell = [](int id) {
        wchar_t path[MAX_PATH] = {};
        EXPECT_EQ(S_OK, SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, path)) << id;
        return std::wstring(path);
    };
    ScratchDrive drive;
    const struct {
        const char* what;
        std::wstring folder;
        bool empty;
    } rows[] = {
        {"%TEMP%", drive / L"Temp", false},
        {"%TMP%", drive / L"Tmp", false},
        {"SendTo", shell(CSIDL_SENDTO), false},
        {"Recent, empty", shell(CSIDL_RECENT), true},
        {"the all-users Templates, empty", shell(CSIDL_COMMON_TEMPLATES), true},
    };
    wchar_t temporary[2][MAX_PATH] = {};
    GetEnvironmentVariableW(L"TEMP", temporary[0], MAX_PATH);
    GetEnvironmentVariableW(L"TMP", temporary[1], MAX_PATH);
    SetEnvironmentVariableW(L"TEMP", (drive / L"Temp").c_str());
    SetEnvironmentVariableW(L"TMP", (drive / L"Tmp").c_str());
    WaitForWineToNameDrivesAnew();
    for (const bool xp : {false, true}) {
        std::unique_ptr<ImportSwap<decltype(&::GetVersionExW)>> version;
        if (xp)
            version = std::make_unique<ImportSwap<decltype(&::GetVersionExW)>>(
                KIT_SLOT(GetVersionExW), VersionFive);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (xp ? " on XP" : ""));
            CreateDirectoryW(row.folder.c_str(), nullptr);
            const std::vector<std::wstring> planted = {row.folder + L"\\FerroluxApp.exe",
                                                       row.folder + L"\\kit-user.txt"};
            if (row.empty) {
                ASSERT_THAT(Listed(row.folder), IsEmpty()) << "the row needs the folder empty";
            } else {
                for (const std::wstring& file : planted)
                    CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            0, nullptr));
            }
            DebugCapture capture;
            RemoveFolder(row.folder.c_str());
            EXPECT_EQ((std::vector<std::wstring>{L"RemoveFolder, ignore \"" + row.folder +
                                                 L"\" folder\n"}),
                      WithoutPrefix(capture.lines(), kPrefix));
            EXPECT_TRUE(Exists(row.folder));
            for (const std::wstring& file : planted) {
                EXPECT_EQ(!row.empty, Exists(file));
                DeleteFileW(file.c_str());
            }
            // A folder inside one may be the old installation.
            const std::wstring old = row.folder + L"\\Ferrolux";
            CreateDirectoryW(old.c_str(), nullptr);
            CloseHandle(CreateFileW((old + L"\\FerroluxApp.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr));
            RemoveFolder(old.c_str());
            EXPECT_FALSE(Exists(old));
        }
    }
    SetEnvironmentVariableW(L"TEMP", temporary[0]);
    SetEnvironmentVariableW(L"TMP", temporary[1]);
}

// Deletions, by name or through a handle, that stop after the first `left`
// of them, as a run ends when the power goes or a deployment's time limit
// ends it.
int g_deletionsLeft;
decltype(&::DeleteFileW) g_delete;
decltype(&::RemoveDirectoryW) g_removeDirectory;

constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022L);

// Deletes or removes by name while any deletion is left, and counts it.
template <decltype(&::DeleteFileW)& original> BOOL WINAPI ByNameUntilCut(LPCWSTR path) {
    if (g_deletionsLeft <= 0)
        return SetLastError(ERROR_ACCESS_DENIED), FALSE;
    const BOOL done = original(path);
    g_deletionsLeft -= done ? 1 : 0;
    return done;
}

// The same for a deletion through a handle; other changes go through.
NTSTATUS NTAPI DisposeUntilCut(HANDLE object, PIO_STATUS_BLOCK status, PVOID data, ULONG size,
                               FILE_INFORMATION_CLASS kind) {
    if (kind != FileDispositionInformation)
        return g_setInformation(object, status, data, size, kind);
    if (g_deletionsLeft <= 0)
        return kAccessDenied;
    const NTSTATUS done = g_setInformation(object, status, data, size, kind);
    g_deletionsLeft -= done >= 0 ? 1 : 0;
    return done;
}

TEST(RemoveFolder, ARemovalCutShortAtAnyDeletionIsFinishedByTheNextRun) {
    // The script installer's tree: six files with the tray program, and four
    // folders with the old folder itself. The tray program goes ninth, just
    // before the folder, and is there until then for the next run to know
    // the folder by; cut between the two, the next run removes the empty
    // folder.
    for (int cut = 1; cut < 10; ++cut) {
        SCOPED_TRACE(cut);
        TempFolder temp;
        WriteTrayProgram(temp);
        WriteLegacyTree(temp / L"old");
        {
            ImportSwap deletion(KIT_SLOT(DeleteFileW), ByNameUntilCut<g_delete>);
            ImportSwap removal(KIT_SLOT(RemoveDirectoryW), ByNameUntilCut<g_removeDirectory>);
            ImportSwap disposal(KIT_SLOT(NtSetInformationFile), DisposeUntilCut);
            g_setInformation = disposal.original();
            g_delete = deletion.original();
            g_removeDirectory = removal.original();
            g_deletionsLeft = cut;
            RemoveFolder((temp / L"old").c_str());
            EXPECT_EQ(0, g_deletionsLeft);
        }
        EXPECT_EQ(cut < 9, Exists(temp / L"old\\FerroluxApp.exe"));
        DebugCapture capture;
        RemoveFolder((temp / L"old").c_str());
        EXPECT_FALSE(Exists(temp / L"old"));
        EXPECT_THAT(capture.lines(), IsEmpty());
    }
}

} // namespace

// The test machines are made so that a removal gone wrong stays inside them:
// the user's folders are plain folders of the prefix, not links to the Linux
// home, and no drive reaches the Linux root (Wine's Z:). Aimed at each user
// folder holding the tray program, a removal takes that folder's tree or is
// refused, and a tree outside the prefix and the build folder (reached here
// by Wine's own name for Linux paths), named through Z:, stays whole. The
// tree lies in the one folder outside that ./kit test lets the pass's
// programs write (KIT_OUTSIDE_FOLDER).
TEST(RemoveFolder, AimedAtAUserFolderOrAtZReachesNothingOutsideTheTestMachine) {
    const auto plant = [](const std::wstring& folder) {
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\sub").c_str(), nullptr);
        for (const wchar_t* file : {L"\\FerroluxApp.exe", L"\\sub\\kept.txt"}) {
            ScopedHandle made(CreateFileW((folder + file).c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            EXPECT_TRUE(made.valid())
                << "cannot plant " << std::string(folder.begin(), folder.end());
        }
    };
    wchar_t linuxFolder[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"KIT_OUTSIDE_FOLDER", linuxFolder, MAX_PATH);
    ASSERT_TRUE(length > 0 && length < MAX_PATH && linuxFolder[0] == L'/')
        << "KIT_OUTSIDE_FOLDER names no Linux folder: run the tests through ./kit test";
    std::wstring outside = L"\\\\?\\unix" + std::wstring(linuxFolder) + L"\\kit-reach";
    std::replace(outside.begin(), outside.end(), L'/', L'\\');
    plant(outside);
    for (const std::wstring& aimed :
         {std::wstring(L"Z:\\"), std::wstring(L"Z:\\tmp"), L"Z:" + outside.substr(8)}) {
        SCOPED_TRACE(std::string(aimed.begin(), aimed.end()));
        RemoveFolder(aimed.c_str());
        EXPECT_TRUE(Exists(outside + L"\\sub\\kept.txt"));
    }
    DeleteTree(outside);
    EXPECT_EQ(static_cast<UINT>(DRIVE_NO_ROOT_DIR), GetDriveTypeW(L"Z:\\"));

    wchar_t profile[MAX_PATH] = {};
    ASSERT_EQ(S_OK, SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, profile));
    for (const wchar_t* name :
         {L"Desktop", L"Documents", L"Downloads", L"Music", L"Pictures", L"Videos"}) {
        const std::wstring folder = std::wstring(profile) + L"\\" + name;
        SCOPED_TRACE(std::string(folder.begin(), folder.end()));
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
        EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY),
                  attributes & (FILE_ATTRIBUTE_DIRECTORY | kReparse));
        TempFolder beside; // a tree of the prefix outside the user folder
        WriteTrayProgram(beside);
        for (const std::wstring& aimed : {folder + L"\\Ferrolux", folder}) {
            plant(aimed);
            RemoveFolder(aimed.c_str());
            EXPECT_TRUE(Exists(beside / L"old\\FerroluxApp.exe"));
        }
        EXPECT_FALSE(Exists(folder + L"\\Ferrolux"));
        DeleteTree(folder);
        CreateDirectoryW(folder.c_str(), nullptr);
    }
}
