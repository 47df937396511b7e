// Ownership and access changes, read from the calls they make: Wine runs the
// tests as root and keeps no access rules of its own.
#include "setup/GrantAccess.h"
#include "setup/RemoveFolder.h"
#include "setup/TakeOwnership.h"

#include "tests/support/FileSecurityRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrayProgramFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const wchar_t kEnabled[] = L"privilege SeTakeOwnershipPrivilege enabled with previous state";
// Put back as it was before the removal: disabled.
const wchar_t kPutBack[] = L"privilege SeTakeOwnershipPrivilege attributes 0";
const wchar_t kAllDisabled[] = L"privileges all disabled";
const std::wstring kOwner = L"owner token user";
const std::wstring kAdministratorsOnly =
    L"dacl [allow S-1-5-32-544 10000000 flags 0] revision 2 size 32";

// A well-known SID, as the system makes it.
std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    EXPECT_TRUE(CreateWellKnownSid(type, nullptr, sid.data(), &size));
    return sid;
}

// A handle of path with the rights to change its owner and access rules,
// opened under the recorder so that its events name the path.
HANDLE OpenForSecurity(const std::wstring& path) {
    return CreateFileW(path.c_str(), WRITE_OWNER | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

struct OwnershipCase {
    const char* what;
    std::function<void(FileSecurityRecorder&)> arrange;
    int result;
    std::vector<std::wstring> events; // for ~\f.txt, the path left out
};

TEST(TakeOwnership, SetsTheTokenUserThroughTheHandleAndLeavesPrivilegesAlone) {
    const OwnershipCase cases[] = {
        {"owner set", [](FileSecurityRecorder&) {}, 1, {kOwner}},
        {"token user unreadable",
         [](FileSecurityRecorder& r) { r.Fail(L"GetTokenInformation", ERROR_ACCESS_DENIED); },
         0,
         {}},
        {"owner refused",
         [](FileSecurityRecorder& r) { r.Fail(L"SetKernelObjectSecurity", ERROR_ACCESS_DENIED); },
         0,
         {kOwner}},
        {"no token",
         [](FileSecurityRecorder& r) { r.Fail(L"OpenProcessToken", ERROR_ACCESS_DENIED); },
         0,
         {}},
    };
    for (const OwnershipCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        temp.WriteFile(L"f.txt", "f");
        FileSecurityRecorder recorder(temp.path());
        c.arrange(recorder);
        HANDLE file = OpenForSecurity(temp / L"f.txt");
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        alignas(TOKEN_USER) BYTE user[kTokenUserCapacity];
        const PSID owner = ReadTokenUser(user);
        EXPECT_EQ(c.result, owner ? TakeOwnership(file, owner) : 0);
        CloseHandle(file);
        EXPECT_EQ(c.events, recorder.EventsOf(L"~\\f.txt"));
        // Nothing else: no privilege changed either.
        EXPECT_EQ(c.events.size(), recorder.events().size());
    }
}

TEST(GrantAccess, ReplacesTheDaclByOneEntryForTheAccount) {
    const std::vector<BYTE> administrators = WellKnownSid(WinBuiltinAdministratorsSid);
    const struct {
        const char* what;
        std::vector<BYTE> account;
        DWORD mask;
        bool refuseWrite;
        int result;
        std::vector<std::wstring> events;
    } cases[] = {
        {"full access", administrators, GENERIC_ALL, false, 1, {kAdministratorsOnly}},
        {"another mask",
         administrators,
         GENERIC_READ,
         false,
         1,
         {L"dacl [allow S-1-5-32-544 80000000 flags 0] revision 2 size 32"}},
        {"write refused", administrators, GENERIC_ALL, true, 0, {kAdministratorsOnly}},
        {"another account",
         WellKnownSid(WinWorldSid),
         GENERIC_ALL,
         false,
         1,
         {L"dacl [allow S-1-1-0 10000000 flags 0] revision 2 size 28"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        temp.WriteFile(L"f.txt", "f");
        FileSecurityRecorder recorder(temp.path());
        if (c.refuseWrite)
            recorder.Fail(L"SetKernelObjectSecurity", ERROR_ACCESS_DENIED);
        HANDLE file = OpenForSecurity(temp / L"f.txt");
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        EXPECT_EQ(c.result, GrantAccess(file, const_cast<BYTE*>(c.account.data()), c.mask));
        CloseHandle(file);
        EXPECT_EQ(c.events, recorder.EventsOf(L"~\\f.txt"));
        EXPECT_EQ(c.events.size(), recorder.events().size());
    }
}

TEST(RemoveFolder, ClearsAReadOnlyBitThatAccessRulesKeptOnceItsAccessIsReplaced) {
    // A read-only file and folder whose access rules keep the process out:
    // the first change of their attributes is denied.
    TempFolder temp;
    WriteTrayProgram(temp);
    temp.WriteFile(L"old\\locked.txt", "locked");
    temp.WriteFile(L"old\\open.txt", "open");
    SetFileAttributesW((temp / L"old\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((temp / L"old\\open.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    FileSecurityRecorder recorder(temp.path());
    recorder.ShutOut(L"~\\old\\locked.txt");

    RemoveFolder((temp / L"old").c_str());

    EXPECT_FALSE(GetFileAttributesW((temp / L"old").c_str()) != INVALID_FILE_ATTRIBUTES);
    // Opened with the rights to change it, and then to change its attributes
    // alone, it is denied; taken over through handles for just that, it lets
    // the process in.
    EXPECT_THAT(recorder.EventsOf(L"~\\old\\locked.txt"),
                ElementsAre(L"open denied", L"open denied", kOwner, kAdministratorsOnly,
                            L"attributes 20", L"delete"));
    // Where the first change works, it is not made twice.
    EXPECT_THAT(recorder.EventsOf(L"~\\old\\open.txt"),
                ElementsAre(L"attributes 20", kOwner, kAdministratorsOnly, L"delete"));
}

TEST(RemoveFolder, WithoutTheGroupOrTheTokenUserLeavesThatStepOut) {
    // Both are read once, before the first entry is changed.
    const struct {
        const char* what;
        const wchar_t* failing;
        std::wstring change;
    } cases[] = {
        {"no group", L"AllocateAndInitializeSid", kOwner},
        {"no token user", L"GetTokenInformation", kAdministratorsOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        WriteTrayProgram(temp);
        temp.WriteFile(L"old\\a.txt", "a");
        FileSecurityRecorder recorder(temp.path());
        recorder.Fail(c.failing, ERROR_NOT_ENOUGH_MEMORY);

        RemoveFolder((temp / L"old").c_str());

        const std::vector<std::wstring> events = recorder.events();
        ASSERT_EQ(9u, events.size());
        EXPECT_EQ(kEnabled, events.front());
        EXPECT_EQ(kPutBack, events.back());
        EXPECT_THAT(recorder.EventsOf(L"~\\old"), ElementsAre(c.change, c.change, L"rmdir"));
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\a.txt"), ElementsAre(c.change, L"delete"));
        EXPECT_THAT(recorder.EventsOf(L"~\\old\\FerroluxApp.exe"),
                    ElementsAre(c.change, L"delete"));
    }
}

TEST(RemoveFolder, ATopFolderThatShutsTheAdministratorsOutIsTakenOverBeforeItIsWalked) {
    // Its access rules deny traversing and listing it: it is taken over and
    // opened up through handles for just that, then held and listed (the
    // tray program in it is checked without listing it). Rules that deny the
    // listing only, and a first opening up that fails: the listing is tried
    // once more after the folder is opened up again. Before all that, the
    // guard looks for the test program's folder, which lies on another
    // drive, inside it: a listing denied there hides nothing the removal
    // could reach without opening the folder up.
    const struct {
        const char* what;
        bool listingOnly;
        int failedSecurityWrites;
        std::vector<std::wstring> events;
    } cases[] = {
        {"shut out",
         false,
         0,
         {L"list denied", L"list denied", kOwner, kAdministratorsOnly, kOwner, kAdministratorsOnly,
          L"rmdir"}},
        {"listing denied, opened up at the second try",
         true,
         2,
         {L"list denied", L"list denied", kOwner, kAdministratorsOnly, L"list denied", kOwner,
          kAdministratorsOnly, kOwner, kAdministratorsOnly, L"rmdir"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        WriteTrayProgram(temp);
        temp.WriteFile(L"old\\sub\\a.txt", "a");
        {
            FileSecurityRecorder recorder(temp.path());
            if (c.listingOnly)
                recorder.DenyListing(L"~\\old");
            else
                recorder.ShutOut(L"~\\old");
            if (c.failedSecurityWrites)
                recorder.Fail(L"SetKernelObjectSecurity", ERROR_SHARING_VIOLATION,
                              c.failedSecurityWrites);
            RemoveFolder((temp / L"old").c_str());
            EXPECT_EQ(c.events, recorder.EventsOf(L"~\\old"));
            EXPECT_THAT(recorder.events(), Contains(HasSubstr(L"rmdir ~\\old\\sub")));
        }
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((temp / L"old").c_str()));
    }
}

// Every privilege of the process token, with its attributes.
std::vector<std::pair<DWORD, DWORD>> PrivilegeState() {
    std::vector<std::pair<DWORD, DWORD>> state;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return state;
    alignas(TOKEN_PRIVILEGES) BYTE buffer[4096];
    DWORD size = 0;
    if (GetTokenInformation(token, TokenPrivileges, buffer, sizeof(buffer), &size)) {
        const auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer);
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
            state.emplace_back(privileges->Privileges[i].Luid.LowPart,
                               privileges->Privileges[i].Attributes);
    }
    CloseHandle(token);
    return state;
}

// Enables or disables the take-ownership privilege, for a starting state.
void SetTakeOwnership(bool enabled) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_PRIVILEGES wanted = {};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = enabled ? SE_PRIVILEGE_ENABLED : 0;
    LookupPrivilegeValueW(nullptr, L"SeTakeOwnershipPrivilege", &wanted.Privileges[0].Luid);
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr));
    CloseHandle(token);
}

TEST(RemoveFolder, LeavesEveryPrivilegeAsItFoundIt) {
    const std::vector<std::pair<DWORD, DWORD>> original = PrivilegeState();
    for (bool enabled : {false, true}) {
        for (bool failing : {false, true}) {
            SCOPED_TRACE(std::string(enabled ? "enabled" : "disabled") +
                         (failing ? ", with failures" : ", without failures"));
            SetTakeOwnership(enabled);
            const std::vector<std::pair<DWORD, DWORD>> before = PrivilegeState();
            TempFolder temp;
            WriteTrayProgram(temp);
            temp.WriteFile(L"old\\a.txt", "a");
            temp.WriteFile(L"old\\sub\\b.txt", "b");
            {
                FileSecurityRecorder recorder(temp.path());
                if (failing)
                    recorder.Fail(L"SetKernelObjectSecurity", ERROR_ACCESS_DENIED);
                RemoveFolder((temp / L"old").c_str());
                // Enabled once for the whole removal.
                EXPECT_THAT(recorder.events(), Contains(kEnabled).Times(1));
                EXPECT_THAT(recorder.events(), Not(Contains(kAllDisabled)));
            }
            EXPECT_EQ(before, PrivilegeState());
        }
    }
    SetTakeOwnership(false);
    EXPECT_EQ(original, PrivilegeState());
}

} // namespace
