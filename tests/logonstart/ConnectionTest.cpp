// The scheduler connection that every worker opens and closes, proven for all
// three operations against the fake scheduler.
#include "logonstart/LogonStart.h"

#include "tests/support/LogonTraceCapture.h"
#include "tests/support/FakeTaskScheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const wchar_t kTask[] = L"Orvane Ferrolux";

// Wraps one request so that a single failure table can run against all three. The results differ
// in kind: EnableLogonStartup and DisableLogonStartup hand back an HRESULT, while
// IsLogonStartupEnabled answers 1 or 0 and reports a failed connection as 0.
struct Operation {
    const wchar_t* name;
    std::function<int()> request;
    int succeeded; // the result of a run against the fake scheduler
    bool givesHresult;
};

const Operation kOperations[] = {
    {L"EnableLogonStartup",
     [] {
         return EnableLogonStartup(kTask, L"Orvanix Computer Inc.", nullptr,
                                   L"C:\\Ferrolux\\FerroluxApp.exe", 1);
     },
     0, true},
    {L"DisableLogonStartup", [] { return DisableLogonStartup(kTask); }, 0, true},
    {L"IsLogonStartupEnabled", [] { return IsLogonStartupEnabled(kTask); }, 1, false},
};

// Compares the whole call log, so an extra call or another order fails. The service is released
// before the folder, and CoUninitialize comes last because no interface pointer may be used once
// COM is closed.
TEST(SchedulerConnection, OpensCOMTheServiceAndTheRootFolderAndClosesThemAgain) {
    FakeTaskScheduler scheduler;
    EXPECT_EQ(0, DisableLogonStartup(L"FerroluxApp"));
    EXPECT_THAT(scheduler.Calls(),
                ElementsAreArray(AfterConnectionOpened(
                    {L"ITaskFolder::DeleteTask(FerroluxApp, 0)", L"ITaskService::Release()",
                     L"ITaskFolder::Release()", L"CoUninitialize()"})));
    EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
}

// Nine answers against three operations make 27 runs, each with a fake scheduler of its own so
// that no log or forced answer carries over. A row with a message must end the request at that
// step; a row without one must let it finish in silence.
TEST(SchedulerConnection, EndsTheRequestAtAFailingStepWithItsMessage) {
    struct Case {
        const wchar_t* method;
        HRESULT answer;
        // After "<LogonStart> <operation>"; null when the step goes on.
        const wchar_t* message;
        // Kept apart from the answer because the two can differ: GetFolder answering S_OK without
        // a folder has to come back as E_POINTER.
        HRESULT failure;
        // Whether CoInitializeSecurity is called at all, not whether it succeeds: the row where it
        // answers E_ACCESSDENIED has true.
        bool setsSecurity;
        bool uninitializes;
        // What a request that ends at the step releases after it, in order.
        std::vector<std::wstring> releases;
    };
    // The messages give the code in hex without prefix or padding: ERROR_BAD_NETPATH is 53, hex
    // 35, which HRESULT_FROM_WIN32 turns into 80070035, while S_OK shows as a plain 0.
    const Case cases[] = {
        {L"CoInitializeEx",
         E_OUTOFMEMORY,
         L" - CoInitializeEx failed: 8007000e",
         E_OUTOFMEMORY,
         false,
         false,
         {}},
        // COM was set up on the thread before: its owner keeps security and cleanup.
        {L"CoInitializeEx", S_FALSE, nullptr, S_OK, false, false, {}},
        {L"CoInitializeEx", RPC_E_CHANGED_MODE, nullptr, S_OK, true, true, {}},
        {L"CoInitializeSecurity",
         E_ACCESSDENIED,
         L" - CoInitializeSecurity failed: 80070005",
         E_ACCESSDENIED,
         true,
         true,
         {}},
        {L"CoInitializeSecurity", RPC_E_TOO_LATE, nullptr, S_OK, true, true, {}},
        {L"CoCreateInstance",
         REGDB_E_CLASSNOTREG,
         L" - Failed to CoCreate an instance of the TaskService class: 80040154",
         REGDB_E_CLASSNOTREG,
         true,
         true,
         {}},
        {L"ITaskService::Connect",
         HRESULT_FROM_WIN32(ERROR_BAD_NETPATH),
         L" - ITaskService::Connect failed: 80070035",
         HRESULT_FROM_WIN32(ERROR_BAD_NETPATH),
         true,
         true,
         {L"ITaskService"}},
        {L"ITaskService::GetFolder",
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
         L" - Cannot get Root Folder pointer: 80070002",
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
         true,
         true,
         {L"ITaskService"}},
        // A success without a folder is still a failure, not a done request.
        {L"ITaskService::GetFolder",
         S_OK,
         L" - Cannot get Root Folder pointer: 0",
         E_POINTER,
         true,
         true,
         {L"ITaskService"}},
    };
    for (const Case& c : cases) {
        for (const Operation& operation : kOperations) {
            SCOPED_TRACE(testing::Message() << operation.name << ", " << c.method << " answering "
                                            << std::hex << c.answer);
            FakeTaskScheduler scheduler;
            // Sets the answer of the named method, success codes included, and so has to come
            // before the request.
            scheduler.Fail(c.method, c.answer);
            LogonTraceCapture trace;

            const int result = operation.request();

            if (c.message) {
                // With Connect answering 80070035, the first two operations return just that and
                // IsLogonStartupEnabled returns 0.
                EXPECT_EQ(operation.givesHresult ? c.failure : 0, result);
                EXPECT_THAT(
                    trace.messages(),
                    ElementsAre(L"<LogonStart> " + std::wstring(operation.name) + c.message));
                // Only clean-up may follow the failing step. When GetFolder fails, that is the
                // service alone, since no folder was handed over; when CoCreateInstance fails,
                // there is no object to release.
                EXPECT_THAT(scheduler.WorkAfter(c.method), IsEmpty());
                EXPECT_EQ(c.releases, scheduler.ReleasesAfter(c.method));
            } else {
                EXPECT_EQ(operation.succeeded, result);
                EXPECT_THAT(trace.messages(), IsEmpty());
            }
            EXPECT_EQ(c.setsSecurity, scheduler.WasCalled(L"CoInitializeSecurity"));
            const std::vector<std::wstring> calls = scheduler.Calls();
            // Counted rather than searched for, so a second call fails as well.
            EXPECT_EQ(c.uninitializes ? 1 : 0,
                      std::count(calls.begin(), calls.end(), L"CoUninitialize()"));
            if (c.uninitializes) {
                EXPECT_EQ(L"CoUninitialize()", calls.back()) << "COM outlived an object";
            }
            EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
        }
    }
}

} // namespace
