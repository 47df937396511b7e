// A Task Scheduler of our own for tests. While a FakeTaskScheduler exists,
// CoCreateInstance of the task scheduler class hands out its fake task
// service, and everything that service hands out is fake as well: folder,
// definition, registration information, trigger collection, triggers,
// principal, settings, idle settings, action collection, exec action and
// registered task. CoInitializeEx, CoInitializeSecurity and CoUninitialize
// are recorded and passed on to COM.
//
// The fakes fail where Windows would:
// - CoCreateInstance answers CO_E_NOTINITIALIZED on a thread that has not set
//   up COM for itself.
// - Each object counts its references; once the last one is released, any
//   call on it (a release included) fails the test at once, naming object and
//   call. The action from IActionCollection::Create and the IExecAction
//   reached from it are separate objects with their own counts.
// - Every string handed over as a BSTR, alone or in a VARIANT, must be one the
//   BSTR ledger holds (see BstrLedger.h); the fake keeps a ledger of its own
//   when the test program keeps none, and checks it when it goes.
//
// Every call is recorded with its arguments in one log, in order, e.g.
//   L"ITaskFolder::DeleteTask(Orvane Ferrolux, 0)", L"ITaskService::Release()".
// Any call can be answered with a chosen HRESULT instead of being carried out.
//
// Only one may exist at a time; calls may come from any thread.
#pragma once

#include <windows.h>
#include <taskschd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FakeTaskScheduler {
  public:
    struct Trigger {
        TASK_TRIGGER_TYPE2 type;
        VARIANT_BOOL enabled;
    };

    FakeTaskScheduler();
    ~FakeTaskScheduler();
    FakeTaskScheduler(const FakeTaskScheduler&) = delete;
    FakeTaskScheduler& operator=(const FakeTaskScheduler&) = delete;

    // Answers every later call of method (e.g. L"ITaskService::Connect",
    // L"CoInitializeEx") with hr without carrying it out: out-objects stay
    // null, so S_OK gives a success without an object, and CoInitializeEx
    // does not initialise COM. S_FALSE and RPC_E_CHANGED_MODE stand for COM
    // set up on the thread before, by someone else.
    void Fail(const std::wstring& method, HRESULT hr);
    // Runs action whenever method is called, before it is answered.
    void OnCall(const std::wstring& method, std::function<void()> action);
    // The task that ITaskFolder::GetTask finds (by default an enabled task
    // with one enabled logon trigger).
    void SetStoredTask(VARIANT_BOOL enabled, std::vector<Trigger> triggers);

    // Every call so far as "Interface::Method(arguments)".
    std::vector<std::wstring> Calls() const;
    // The calls of one method, as Calls() shows them.
    std::vector<std::wstring> CallsOf(const std::wstring& method) const;
    bool WasCalled(const std::wstring& method) const;
    // The calls that came after the first call of method, other than
    // releases and CoUninitialize: the work done past that point.
    std::vector<std::wstring> WorkAfter(const std::wstring& method) const;
    // The interfaces released after the first call of method, in order, e.g.
    // {L"ITaskDefinition", L"ITaskFolder"}.
    std::vector<std::wstring> ReleasesAfter(const std::wstring& method) const;
    // Objects still holding references, with how many.
    std::vector<std::wstring> UnbalancedObjects() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The calls with which every request opens its scheduler connection, followed
// by `rest`: what a whole request is expected to record.
std::vector<std::wstring> AfterConnectionOpened(std::vector<std::wstring> rest);
