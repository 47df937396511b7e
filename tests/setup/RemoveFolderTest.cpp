// Folder removal on real files under Wine. Wine runs the tests as root and
// keeps no access rules, so what removal does to owners and access rules is
// read from the calls it makes (FileSecurityRecorder), and read-only folders
// and links the way Windows lists them are shown through the listing.
#include "setup/RemoveFolder.h"

#include "tests/support/DebugCapture.h"
#include "tests/support/FileSecurityRecorder.h"
#include "tests/support/ImportSlot.h"
#include "tests/support/LinuxLink.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

KIT_IMPORT_SLOT(FindFirstFileW);
KIT_IMPORT_SLOT(FindNextFileW);
KIT_IMPORT_SLOT(GetFileAttributesW);

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::wstring kPrefix = L"<FerroluxApp><MSIstarter> ";
const std::wstring kOwner = L"owner token user";
const std::wstring kAdministratorsOnly =
    L"dacl [allow S-1-5-32-544 10000000 flags 0] revision 2 size 32";

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void SetAttributes(const std::wstring& path, DWORD attributes) {
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes)) << "cannot mark a test file";
}

// Entries, by name, that the system shows with more attribute bits than Wine
// keeps: in the listing and when their attributes are read.
class ShownWith {
  public:
    explicit ShownWith(std::map<std::wstring, DWORD> extra) { extra_ = std::move(extra); }
    ~ShownWith() { extra_.clear(); }

  private:
    static void Add(const std::wstring& path, DWORD& attributes) {
        const std::wstring name = path.substr(path.rfind(L'\\') + 1);
        auto found = extra_.find(name);
        if (found != extra_.end() && attributes != INVALID_FILE_ATTRIBUTES)
            attributes |= found->second;
    }
    static HANDLE WINAPI First(LPCWSTR pattern, LPWIN32_FIND_DATAW entry) {
        HANDLE listing = first_->original()(pattern, entry);
        if (listing != INVALID_HANDLE_VALUE)
            Add(entry->cFileName, entry->dwFileAttributes);
        return listing;
    }
    static BOOL WINAPI Next(HANDLE listing, LPWIN32_FIND_DATAW entry) {
        BOOL found = next_->original()(listing, entry);
        if (found)
            Add(entry->cFileName, entry->dwFileAttributes);
        return found;
    }
    static DWORD WINAPI Read(LPCWSTR path) {
        DWORD attributes = read_->original()(path);
        Add(path, attributes);
        return attributes;
    }

    static inline std::map<std::wstring, DWORD> extra_;
    static inline ImportSwap<decltype(&::FindFirstFileW)>* first_;
    static inline ImportSwap<decltype(&::FindNextFileW)>* next_;
    static inline ImportSwap<decltype(&::GetFileAttributesW)>* read_;
    ImportSwap<decltype(&::FindFirstFileW)> firstSwap_{KIT_SLOT(FindFirstFileW), First};
    ImportSwap<decltype(&::FindNextFileW)> nextSwap_{KIT_SLOT(FindNextFileW), Next};
    ImportSwap<decltype(&::GetFileAttributesW)> readSwap_{KIT_SLOT(GetFileAttributesW), Read};
    // Set once the swaps exist, before any call can come.
    bool ready_ = (first_ = &firstSwap_, next_ = &nextSwap_, read_ = &readSwap_, true);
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
    CloseHandle(CreateFileW((folder + L"\\a.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                            nullptr));
    DebugCapture capture;
    RemoveFolder(folder.c_str());
    EXPECT_THAT(capture.lines(), IsEmpty());
    EXPECT_FALSE(Exists(folder));
    DeleteTree(folder);
}

TEST(RemoveFolder, RemovesEveryKindOfEntryDepthFirstInListingOrder) {
    TempFolder temp;
    const std::wstring old = temp / L"old";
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
    const std::vector<std::wstring> topOrder = Listed(old);
    const std::vector<std::wstring> innerOrder = Listed(old + L"\\rosub");

    {
        // Wine keeps no read-only bit on folders; Windows does.
        ShownWith readOnlyFolder({{L"rosub", FILE_ATTRIBUTE_READONLY}});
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
        EXPECT_THAT(recorder.EventsOf(L"~\\old"),
                    ElementsAre(kOwner, kAdministratorsOnly, L"rmdir"));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(L"rmdir ~\\old", events.back());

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

TEST(RemoveFolder, AnEntryInUseStaysWithTheFoldersAboveItOpenToAdministratorsOnly) {
    TempFolder temp;
    temp.WriteFile(L"old\\a\\b\\held.txt", "held");
    temp.WriteFile(L"old\\a\\b\\free.txt", "free");
    temp.WriteFile(L"old\\other.txt", "other");
    const std::wstring held = temp / L"old\\a\\b\\held.txt";
    // Open without delete sharing, as a running program holds its files.
    HANDLE open = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, open);

    FileSecurityRecorder recorder(temp.path());
    RemoveFolder((temp / L"old").c_str());
    CloseHandle(open);

    EXPECT_TRUE(Exists(held));
    EXPECT_FALSE(Exists(temp / L"old\\a\\b\\free.txt"));
    EXPECT_FALSE(Exists(temp / L"old\\other.txt"));
    for (const wchar_t* kept :
         {L"~\\old\\a\\b\\held.txt", L"~\\old\\a\\b", L"~\\old\\a", L"~\\old"}) {
        SCOPED_TRACE(kept);
        EXPECT_TRUE(Exists(temp.path() + (kept + 1)));
        // Whatever stays is closed to everyone but the administrators.
        std::wstring lastAccess;
        for (const std::wstring& event : recorder.EventsOf(kept))
            if (event.compare(0, 5, L"dacl ") == 0)
                lastAccess = event;
        EXPECT_EQ(kAdministratorsOnly, lastAccess);
    }
    EXPECT_THAT(recorder.events(), Not(Contains(HasSubstr(L"S-1-1-0"))));
}

TEST(RemoveFolder, RemovesALinkAsALinkAndLeavesWhatItPointsTo) {
    // Wine removes the target of a link to an empty folder and cannot remove
    // a link to a folder with files (LinuxLink.h). The targets here hold
    // files, so Wine leaves them alone whatever is asked of the link, and
    // what is asked is read from the calls: one removal of the link itself.
    TempFolder temp;
    temp.WriteFile(L"outside\\keep.txt", "keep");
    temp.WriteFile(L"old\\plain.txt", "plain");
    temp.WriteFile(L"old\\file-link.txt", "listed as a file link");
    LinuxLink folderLink(temp / L"outside", temp / L"old\\folder-link");
    LinuxLink givenLink(temp / L"outside", temp / L"given-link");
    ASSERT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              GetFileAttributesW((temp / L"old\\folder-link").c_str()) &
                  (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));

    // Wine lists a link to a file as a plain file; Windows marks it.
    ShownWith fileLink({{L"file-link.txt", FILE_ATTRIBUTE_REPARSE_POINT}});
    {
        FileSecurityRecorder recorder(temp.path());
        RemoveFolder((temp / L"old").c_str());
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\folder-link"), ElementsAre(L"rmdir"));
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\file-link.txt"), ElementsAre(L"delete"));
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\plain.txt"),
                    ElementsAre(kOwner, kAdministratorsOnly, L"delete"));
        EXPECT_THAT(recorder.events(), Not(Contains(HasSubstr(L"\\outside"))));
        EXPECT_THAT(recorder.events(), Not(Contains(HasSubstr(L"\\folder-link\\"))));
    }
    {
        FileSecurityRecorder recorder(temp.path());
        RemoveFolder((temp / L"given-link").c_str());
        EXPECT_THAT(recorder.events(), ElementsAre(L"rmdir ~\\given-link"));
    }
    EXPECT_EQ("keep", ReadWholeFile(temp / L"outside\\keep.txt"));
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
    const std::wstring longPath = temp / (deep + L"\\" + longName);
    ASSERT_EQ(1024u, longPath.size());
    ASSERT_TRUE(Exists(longPath));

    std::set<std::wstring> real;
    for (std::wstring path = temp / deep; path.size() > temp.path().size();
         path = path.substr(0, path.rfind(L'\\')))
        real.insert(L"~" + path.substr(temp.path().size()));
    real.insert(L"~\\" + deep + L"\\n");

    FileSecurityRecorder recorder(temp.path());
    RemoveFolder((temp / L"old").c_str());

    EXPECT_TRUE(Exists(longPath));
    EXPECT_FALSE(Exists(temp / (deep + L"\\n")));
    for (const std::wstring& event : recorder.events()) {
        if (event.find(L'~') == std::wstring::npos)
            continue; // a privilege change
        const std::wstring path = event.substr(event.find(L'~'));
        const std::wstring named = path.substr(0, path.find(L' '));
        EXPECT_TRUE(real.count(named)) << "acted on " << std::string(named.begin(), named.end());
    }
}

} // namespace
