// The fake scheduler and the BSTR ledger fail where Windows would, so that the
// module's tests see the faults Windows punishes: an object used or released
// after its last release, the action released in place of its exec action, a
// plain string passed as a BSTR, a string freed twice, a leaked string, COM
// used on a thread that has not set it up.
#include "tests/support/BstrLedger.h"
#include "tests/support/FakeTaskScheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

namespace {
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Hands the caller one reference, which it must release. COM has to be set up on the calling
// thread first, or the creation fails; that is recorded as a non-fatal failure and the function
// still returns.
ITaskService* NewService() {
    ITaskService* service = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ITaskService, reinterpret_cast<void**>(&service)));
    return service;
}

ITaskFolder* RootFolder(ITaskService* service) {
    BSTR root = SysAllocString(L"\\");
    ITaskFolder* folder = nullptr;
    EXPECT_EQ(S_OK, service->GetFolder(root, &folder));
    // A BSTR passed in stays the caller's, so it is freed here once the call is back; the folder's
    // reference goes on to the caller.
    SysFreeString(root);
    return folder;
}

// The new definition's action, and the exec action reached from it.
std::pair<IAction*, IExecAction*> NewExecAction(ITaskService* service) {
    ITaskDefinition* definition = nullptr;
    EXPECT_EQ(S_OK, service->NewTask(0, &definition));
    IActionCollection* actions = nullptr;
    EXPECT_EQ(S_OK, definition->get_Actions(&actions));
    IAction* action = nullptr;
    EXPECT_EQ(S_OK, actions->Create(TASK_ACTION_EXEC, &action));
    IExecAction* execAction = nullptr;
    // QueryInterface adds a reference of its own, so action and execAction each need one Release
    // from the caller.
    EXPECT_EQ(S_OK, action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(&execAction)));
    // The collection and the definition were only the way to the action; the returned pointers
    // stay usable without them.
    actions->Release();
    definition->Release();
    return {action, execAction};
}

// EXPECT_NONFATAL_FAILURE wants exactly one non-fatal failure whose text contains the given
// string, so each misuse makes one mistake and no other. Numbers such as #1 hold because each case
// gets a new fake scheduler.
TEST(FakeScheduler, FailsTheTestAtOnceWhereWindowsWouldFail) {
    const struct {
        const char* what;
        std::function<void()> misuse;
        const char* failure;
    } cases[] = {
        {"call after the last release",
         [] {
             ITaskService* service = NewService();
             service->Release();
             VARIANT none;
             VariantInit(&none);
             service->Connect(none, none, none, none);
         },
         "ITaskService::Connect called on ITaskService #1 after its last release"},
        {"release too many",
         [] {
             ITaskService* service = NewService();
             // The count goes from 1 to 2 here, then to 1 and 0; the third Release is the one too
             // many.
             service->AddRef();
             service->Release();
             service->Release();
             service->Release();
         },
         "ITaskService::Release called on ITaskService #1 after its last release"},
        {"exec action released in place of the action",
         [] {
             ITaskService* service = NewService();
             auto [action, execAction] = NewExecAction(service);
             service->Release();
             execAction->Release(); // meant for action
             // The exec action's only reference went with the line before, so this call is the one
             // reported. The action still has its own reference for the Release below.
             execAction->put_Path(nullptr);
             action->Release();
         },
         "IExecAction::put_Path called on IExecAction #1 after its last release"},
        {"plain string passed as a BSTR",
         [] {
             ITaskService* service = NewService();
             ITaskFolder* folder = RootFolder(service);
             service->Release();
             // BSTR is a plain wchar_t pointer to the compiler, so this array converts without a
             // cast; only the run can show the difference.
             wchar_t name[] = L"Orvane Ferrolux";
             folder->DeleteTask(name, 0);
             folder->Release();
         },
         "ITaskFolder::DeleteTask was handed a string that is no BSTR of the ledger: "
         "(not a BSTR) Orvane Ferrolux, 0"},
        {"BSTR freed twice",
         [] {
             BSTR text = SysAllocString(L"PT0S");
             SysFreeString(text);
             SysFreeString(text);
         },
         "SysFreeString of a string it does not hold"},
        {"VARIANT cleared through a copy and again",
         [] {
             VARIANT user;
             VariantInit(&user);
             V_VT(&user) = VT_BSTR;
             V_BSTR(&user) = SysAllocString(L"Administrators");
             // Copies the pointer, not the string. Clearing the copy frees the string and empties
             // only the copy, so user still says VT_BSTR and points at freed memory.
             VARIANT copy = user;
             VariantClear(&copy);
             VariantClear(&user);
         },
         "VariantClear of a string it does not hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTaskScheduler scheduler;
        // NewService needs COM on this thread; without it the creation would add a failure of its
        // own and the macro would reject the case.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_NONFATAL_FAILURE(c.misuse(), c.failure);
        CoUninitialize();
    }
}

TEST(FakeScheduler, KeepsTheActionAndItsExecActionApart) {
    FakeTaskScheduler scheduler;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ITaskService* service = NewService();
    auto [action, execAction] = NewExecAction(service);
    service->Release();
    // IExecAction derives from IAction, so both are cast to compare bare addresses. Were they the
    // same, releasing one in place of the other would go unnoticed.
    EXPECT_NE(static_cast<void*>(action), static_cast<void*>(execAction));
    // Each pointer released once: both are gone.
    action->Release();
    execAction->Release();
    EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
    CoUninitialize();
}

// Makes the same request before and after CoInitializeEx and hands both answers back through
// results, which must have room for two HRESULTs.
DWORD WINAPI CreateServiceWithoutAndWithCom(LPVOID results) {
    auto* answers = static_cast<HRESULT*>(results);
    ITaskService* service = nullptr;
    answers[0] = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ITaskService, reinterpret_cast<void**>(&service));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    answers[1] = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ITaskService, reinterpret_cast<void**>(&service));
    if (service)
        service->Release();
    CoUninitialize();
    return 0;
}

TEST(FakeScheduler, CreatesTheServiceOnlyOnAThreadThatSetUpCom) {
    FakeTaskScheduler scheduler;
    HRESULT answers[2] = {};
    // A new thread starts without COM, whatever the test thread did before. The wait below has no
    // time limit because the thread writes into answers on this stack.
    HANDLE thread = CreateThread(nullptr, 0, CreateServiceWithoutAndWithCom, answers, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(CO_E_NOTINITIALIZED, answers[0]);
    EXPECT_EQ(S_OK, answers[1]);
    EXPECT_THAT(scheduler.UnbalancedObjects(), IsEmpty());
}

TEST(BstrLedger, NamesTheStringsLeftUnfreed) {
    BSTR left = SysAllocString(L"Principal1");
    // Takes just the first 3 characters, a backslash and "Or", so the ledger has to list the
    // string by the given length and not by the source text.
    BSTR room = SysAllocStringLen(L"\\Orvane", 3);
    EXPECT_THAT(BstrLedger::Outstanding(), ElementsAre(L"\"Principal1\" from SysAllocString",
                                                       L"\"\\Or\" from SysAllocStringLen"));
    SysFreeString(room);
    SysFreeString(left);
    EXPECT_THAT(BstrLedger::Outstanding(), IsEmpty());
}

} // namespace
