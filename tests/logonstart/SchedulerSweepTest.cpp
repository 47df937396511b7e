// Each Task Scheduler call that a request makes fails in turn, as a scheduler
// that is out of memory fails it: every request still ends with a result its
// failure handling allows, releases every object it was given and (checked
// for every test by the BSTR ledger) frees every string it made.
#include "logonstart/LogonStart.h"

#include "tests/support/FakeTaskScheduler.h"
#include "tests/support/LogonTraceCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {
using ::testing::IsEmpty;

const wchar_t kTask[] = L"Orvane Ferrolux";
const wchar_t kAuthor[] = L"Orvanix Computer Inc.";
const wchar_t kProgram[] = L"C:\\Program Files\\Orvane\\FerroluxApp.exe";

struct Request {
    const char* name;
    std::function<int()> run;
    // The results the request may end with when `failure` answers one call.
    std::function<bool(int result, HRESULT failure)> allowed;
};

bool SucceededOrFailedWith(int result, HRESULT failure) {
    return result == 0 || result == failure;
}

const Request kRequests[] = {
    {"EnableLogonStartup", [] { return EnableLogonStartup(kTask, kAuthor, nullptr, kProgram, 1); },
     SucceededOrFailedWith},
    {"DisableLogonStartup", [] { return DisableLogonStartup(kTask); }, SucceededOrFailedWith},
    {"IsLogonStartupEnabled", [] { return IsLogonStartupEnabled(kTask); },
     [](int result, HRESULT) { return result == 0 || result == 1; }},
};

// The methods a request calls, other than releases: "Interface::Method".
std::vector<std::wstring> MethodsCalled(const Request& request) {
    FakeTaskScheduler scheduler;
    LogonTraceCapture trace;
    request.run();
    std::vector<std::wstring> methods;
    std::set<std::wstring> seen;
    for (const std::wstring& call : scheduler.Calls()) {
        const std::wstring method = call.substr(0, call.find(L'('));
        if (method.size() >= 9 && method.compare(method.size() - 9, 9, L"::Release") == 0)
            continue;
        if (seen.insert(method).second)
            methods.push_back(method);
    }
    return methods;
}

TEST(SchedulerSweep, EveryCallThatFailsLeavesNoObjectHeldAndAnAllowedResult) {
    const HRESULT failure = E_OUTOFMEMORY;
    for (const Request& request : kRequests) {
        const std::vector<std::wstring> methods = MethodsCalled(request);
        ASSERT_GT(methods.size(), 3u) << request.name;
        for (const std::wstring& method : methods) {
            SCOPED_TRACE(std::string(request.name) + " with a failing " +
                         std::string(method.begin(), method.end()));
            FakeTaskScheduler scheduler;
            LogonTraceCapture trace;
            scheduler.Fail(method, failure);
            const int result = request.run();
            EXPECT_TRUE(request.allowed(result, failure)) << std::hex << result;
            EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
        }
    }
}

} // namespace
