// Ownership and access changes, read from the calls they make: Wine runs the
// tests as root and keeps no access rules of its own.
#include "setup/GrantAccess.h"
#include "setup/RemoveFolder.h"
#include "setup/TakeOwnership.h"

#include "tests/support/FileSecurityRecorder.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const wchar_t kEnabled[] = L"privilege SeTakeOwnershipPrivilege enabled";
const wchar_t kAllDisabled[] = L"privileges all disabled";
const std::wstring kOwner = L"owner token user";
const std::wstring kAdministratorsOnly =
    L"dacl [allow S-1-5-32-544 10000000 flags 0] revision 2 size 32";

// The local name of the Administrators group, as the system gives it.
std::wstring AdministratorsName() {
    wchar_t name[256] = {};
    wchar_t domain[256] = {};
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sid);
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize);
    LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use);
    return name;
}

struct OwnershipCase {
    const char* what;
    std::function<void(FileSecurityRecorder&)> arrange;
    int result;
    std::vector<std::wstring> events; // for ~\f.txt, the path left out
};

TEST(TakeOwnership, SetsTheTokenUserWithThePrivilegeAndDisablesAllPrivilegesOnFailure) {
    const OwnershipCase cases[] = {
        {"privilege held", [](FileSecurityRecorder&) {}, 1, {kEnabled, L"owner token user"}},
        {"privilege not held (partial adjustment)",
         [](FileSecurityRecorder& r) { r.WithoutPrivileges(); },
         0,
         {kEnabled, kAllDisabled}},
        {"privilege unknown",
         [](FileSecurityRecorder& r) { r.Fail(L"LookupPrivilegeValueW", ERROR_NO_SUCH_PRIVILEGE); },
         0,
         {kAllDisabled}},
        {"token user unreadable",
         [](FileSecurityRecorder& r) { r.Fail(L"GetTokenInformation", ERROR_ACCESS_DENIED); },
         0,
         {kEnabled, kAllDisabled}},
        {"owner refused",
         [](FileSecurityRecorder& r) { r.Fail(L"SetFileSecurityW", ERROR_ACCESS_DENIED); },
         0,
         {kEnabled, L"owner token user", kAllDisabled}},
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
        EXPECT_EQ(c.result, TakeOwnership((temp / L"f.txt").c_str()));
        std::vector<std::wstring> events = recorder.events();
        for (std::wstring& event : events) {
            const size_t at = event.find(L" ~\\f.txt");
            if (at != std::wstring::npos)
                event.erase(at, 8);
        }
        EXPECT_EQ(c.events, events);
    }
}

TEST(GrantAccess, ReplacesTheDaclByOneEntryForTheAccount) {
    const std::wstring administrators = AdministratorsName();
    ASSERT_FALSE(administrators.empty());
    const struct {
        const char* what;
        std::wstring account;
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
        {"unknown account", L"No Such Kit Group", GENERIC_ALL, false, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        temp.WriteFile(L"f.txt", "f");
        FileSecurityRecorder recorder(temp.path());
        if (c.refuseWrite)
            recorder.Fail(L"SetFileSecurityW", ERROR_ACCESS_DENIED);
        EXPECT_EQ(c.result, GrantAccess((temp / L"f.txt").c_str(), c.account.c_str(), c.mask));
        EXPECT_EQ(c.events, recorder.EventsOf(L"~\\f.txt"));
        EXPECT_EQ(c.events.size(), recorder.events().size());
    }
}

TEST(RemoveFolder, ClearsAReadOnlyBitThatAccessRulesKeptOnceItsAccessIsReplaced) {
    // A read-only file and folder whose access rules keep the process out:
    // the first change of their attributes is denied.
    TempFolder temp;
    temp.WriteFile(L"old\\locked.txt", "locked");
    temp.WriteFile(L"old\\open.txt", "open");
    SetFileAttributesW((temp / L"old\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((temp / L"old\\open.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    FileSecurityRecorder recorder(temp.path());
    recorder.ShutOut(L"~\\old\\locked.txt");

    RemoveFolder((temp / L"old").c_str());

    EXPECT_FALSE(GetFileAttributesW((temp / L"old").c_str()) != INVALID_FILE_ATTRIBUTES);
    EXPECT_THAT(recorder.EventsOf(L"~\\old\\locked.txt"),
                ElementsAre(L"attributes 20 denied", kOwner, kAdministratorsOnly, L"attributes 20",
                            L"delete"));
    // Where the first change works, it is not made twice.
    EXPECT_THAT(recorder.EventsOf(L"~\\old\\open.txt"),
                ElementsAre(L"attributes 20", kOwner, kAdministratorsOnly, L"delete"));
}

TEST(RemoveFolder, WithoutTheGroupsNameChangesOwnersOnly) {
    TempFolder temp;
    temp.WriteFile(L"old\\a.txt", "a");
    FileSecurityRecorder recorder(temp.path());
    recorder.Fail(L"LookupAccountSidW", ERROR_NONE_MAPPED);

    RemoveFolder((temp / L"old").c_str());

    EXPECT_THAT(recorder.events(),
                ElementsAre(kEnabled, L"owner ~\\old\\a.txt token user", L"delete ~\\old\\a.txt",
                            kEnabled, L"owner ~\\old token user", L"rmdir ~\\old"));
}

} // namespace
