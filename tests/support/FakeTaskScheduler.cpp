/*
 * The code under test gets its COM start-up calls and its whole task scheduler from here, and a
 * test reads back what was asked for in one ordered log. Creating the service yields a
 * FakeTaskService, whose methods make further fakes: folder, definition, triggers, actions. Their
 * calls pass through Answer, which logs, runs a test's action and then returns a chosen HRESULT or
 * does the work. State, reached through g_state, owns the log and the objects, and keeps released
 * objects in memory so that late calls and leftover references can be reported. The
 * FakeTaskScheduler must outlive the code it serves.
 */
#include "tests/support/FakeTaskScheduler.h"

#include "tests/support/BstrLedger.h"
#include "tests/support/ExclusiveLock.h"
#include "tests/support/ImportSlot.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

KIT_IMPORT_SLOT(CoCreateInstance);
KIT_IMPORT_SLOT(CoInitializeEx);
KIT_IMPORT_SLOT(CoInitializeSecurity);
KIT_IMPORT_SLOT(CoUninitialize);

namespace {
// Declared early because State keeps its objects by this base, while the class itself needs State.
class FakeBase;

// Declared ahead of State, whose swap members are initialised with them; their bodies in turn need
// the finished State and the fake classes.
HRESULT WINAPI FakeCoCreateInstance(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
HRESULT WINAPI FakeCoInitializeEx(LPVOID, DWORD);
HRESULT WINAPI FakeCoInitializeSecurity(PSECURITY_DESCRIPTOR, LONG, SOLE_AUTHENTICATION_SERVICE*,
                                        void*, DWORD, DWORD, void*, DWORD, void*);
void WINAPI FakeCoUninitialize();
} // namespace

// Everything one FakeTaskScheduler knows. The swaps are the last members, so they are destroyed
// first, while the log and the objects their functions use still exist.
struct FakeTaskScheduler::State {
    struct Call {
        std::wstring method;
        std::wstring arguments;
    };
    // Guards what follows; the objects themselves are used by one thread at a time.
    mutable SRWLOCK lock = SRWLOCK_INIT;
    // One list for functions and objects alike, in the order of the calls, so that a test can
    // check what came before what.
    std::vector<Call> calls;
    // The key is the name as logged: L"CoCreateInstance" for a function, L"ITaskService::Connect"
    // for a method. The same names key the actions.
    std::map<std::wstring, HRESULT> answers;
    std::map<std::wstring, std::function<void()>> actions;
    // Objects are added but not taken out when their count reaches zero; raw pointers between
    // fakes rely on that.
    std::vector<std::unique_ptr<FakeBase>> objects;
    std::map<std::wstring, int> madeOfInterface;
    // The definition the latest NewTask handed out, not owned. Because released objects stay in
    // memory, no other fake can turn up at the same address.
    ITaskDefinition* newTaskDefinition = nullptr;
    VARIANT_BOOL storedTaskEnabled = VARIANT_TRUE;
    // A test that sets nothing finds an enabled task with a single enabled logon trigger.
    std::vector<Trigger> storedTriggers{{TASK_TRIGGER_LOGON, VARIANT_TRUE}};
    // The strings handed to the fakes must be BSTRs of a ledger; this one is
    // kept when the test program keeps none.
    std::unique_ptr<BstrLedger> ownLedger;

    ImportSwap<decltype(&::CoCreateInstance)> createSwap{KIT_SLOT(CoCreateInstance),
                                                         FakeCoCreateInstance};
    ImportSwap<decltype(&::CoInitializeEx)> initializeSwap{KIT_SLOT(CoInitializeEx),
                                                           FakeCoInitializeEx};
    ImportSwap<decltype(&::CoInitializeSecurity)> securitySwap{KIT_SLOT(CoInitializeSecurity),
                                                               FakeCoInitializeSecurity};
    ImportSwap<decltype(&::CoUninitialize)> uninitializeSwap{KIT_SLOT(CoUninitialize),
                                                             FakeCoUninitialize};
};

namespace {
using State = FakeTaskScheduler::State;
using Trigger = FakeTaskScheduler::Trigger;

State* g_state = nullptr;
// COM initialisations passed on to COM on this thread and not yet undone.
thread_local int t_realInitializations = 0;
// COM was set up on this thread before, by someone else (a test's S_FALSE or
// RPC_E_CHANGED_MODE from CoInitializeEx stands for that).
thread_local bool t_setUpByOwner = false;

// Both thread-local variables count, since a thread whose COM was set up by someone else may
// create objects although nothing was passed on from here.
bool ComInitializedOnThisThread() {
    return t_realInitializations > 0 || t_setUpByOwner;
}

// Takes the lock itself. An SRW lock is not recursive, so a caller that holds it already would
// hang.
void Record(State& state, const std::wstring& method, const std::wstring& arguments) {
    ExclusiveLock locked(state.lock);
    state.calls.push_back({method, arguments});
}

// How the log marks a string that was handed over as a BSTR but is none.
const wchar_t kNotABstr[] = L"(not a BSTR) ";

// Records the call, runs its action and answers it: with the chosen HRESULT
// if there is one, otherwise by carrying it out. The action runs unlocked, so
// it may wait for other threads.
template <typename Body>
HRESULT Answer(State& state, const std::wstring& method, const std::wstring& arguments,
               Body carryOut) {
    // Both are copied out under the lock and used after it is let go.
    std::function<void()> action;
    std::optional<HRESULT> answer;
    {
        ExclusiveLock locked(state.lock);
        // Logged before the action runs and whatever the outcome, so an action that reads Calls()
        // finds this very call as the last one, unless another thread has added to the log.
        state.calls.push_back({method, arguments});
        auto chosenAction = state.actions.find(method);
        if (chosenAction != state.actions.end())
            action = chosenAction->second;
        auto chosenAnswer = state.answers.find(method);
        if (chosenAnswer != state.answers.end())
            answer = chosenAnswer->second;
    }
    // Searched in the joined text, so one bad string among several arguments is enough. The call
    // is still carried out after the failure is reported.
    if (arguments.find(kNotABstr) != std::wstring::npos)
        ADD_FAILURE() << method
                      << " was handed a string that is no BSTR of the ledger: " << arguments;
    // The answer was picked above, before the action. An action that calls Fail for its own method
    // therefore changes the next call, not this one.
    if (action)
        action();
    // A chosen answer replaces the work even if it is a success code: no object is made, and an
    // output pointer keeps the null its method stored first.
    if (answer)
        return *answer;
    // Runs without the lock, which Keep needs for itself when the work makes a new object.
    return carryOut();
}

// ---- How arguments are written in the log ----

std::wstring Number(long long value) {
    return std::to_wstring(value);
}

// The first match wins, and a value not in the list is written as its number. An unforeseen
// constant thus shows in the log and makes a comparison fail instead of passing under a wrong
// name.
std::wstring Named(long long value,
                   std::initializer_list<std::pair<long long, const wchar_t*>> names) {
    for (const auto& name : names)
        if (name.first == value)
            return name.second;
    return Number(value);
}

// Addresses differ from run to run, so just the difference between null and non-null is logged.
std::wstring Pointer(const void* pointer) {
    return pointer ? L"non-null" : L"null";
}

// The text of a BSTR; a string the ledger does not hold (a plain string, one
// freed already) is marked, and the call fails the test.
std::wstring Text(BSTR text) {
    // A null BSTR counts as an empty string in much of COM, but the log keeps the two apart: null
    // is written (null), an empty one leaves nothing.
    if (!text)
        return L"(null)";
    // Such a string has no reliable length in front of it, so it is read up to its terminating
    // null and SysStringLen is not asked.
    if (!BstrLedger::Holds(text))
        return kNotABstr + std::wstring(text);
    // The stored length is used, so embedded nulls are kept.
    return std::wstring(text, SysStringLen(text));
}

// A BSTR inside goes through Text, so one the ledger does not hold carries the mark into the log
// and fails the call there. Types other than the two named appear as their number, without their
// value.
std::wstring Variant(const VARIANT& value) {
    switch (V_VT(&value)) {
    case VT_EMPTY:
        return L"VT_EMPTY";
    case VT_BSTR:
        return L"VT_BSTR:" + Text(V_BSTR(&value));
    default:
        return L"VT " + Number(V_VT(&value));
    }
}

// VARIANT_TRUE is -1. A caller that passes TRUE by mistake is logged as 1, not as VARIANT_TRUE.
std::wstring Bool(VARIANT_BOOL value) {
    return Named(value, {{VARIANT_TRUE, L"VARIANT_TRUE"}, {VARIANT_FALSE, L"VARIANT_FALSE"}});
}

std::wstring TriggerType(TASK_TRIGGER_TYPE2 type) {
    return Named(type, {{TASK_TRIGGER_LOGON, L"TASK_TRIGGER_LOGON"},
                        {TASK_TRIGGER_DAILY, L"TASK_TRIGGER_DAILY"},
                        {TASK_TRIGGER_TIME, L"TASK_TRIGGER_TIME"}});
}

std::wstring LogonType(TASK_LOGON_TYPE type) {
    return Named(type, {{TASK_LOGON_NONE, L"TASK_LOGON_NONE"},
                        {TASK_LOGON_INTERACTIVE_TOKEN, L"TASK_LOGON_INTERACTIVE_TOKEN"},
                        {TASK_LOGON_GROUP, L"TASK_LOGON_GROUP"}});
}

// Covers the interfaces that matter to the log; others share one wording and cannot be told apart
// there.
std::wstring IidName(REFIID iid) {
    const std::pair<const IID*, const wchar_t*> names[] = {
        {&IID_IUnknown, L"IID_IUnknown"},         {&IID_IDispatch, L"IID_IDispatch"},
        {&IID_ITaskService, L"IID_ITaskService"}, {&IID_IAction, L"IID_IAction"},
        {&IID_IExecAction, L"IID_IExecAction"},
    };
    for (const auto& name : names)
        if (IsEqualIID(iid, *name.first))
            return name.second;
    return L"another IID";
}

// The separator depends on what is joined so far, not on the position: an empty first argument
// leaves no trace, so an empty name and 0 give just 0.
std::wstring Join(std::initializer_list<std::wstring> arguments) {
    std::wstring joined;
    for (const std::wstring& argument : arguments)
        joined += (joined.empty() ? L"" : L", ") + argument;
    return joined;
}

// ---- The fake objects ----

// Keeps a new object until the FakeTaskScheduler goes and numbers it among
// the objects of its interface.
template <typename T> T* Keep(State& state, std::unique_ptr<T> object);

// What every fake object has: its interface's name for the log, a label that
// tells it from others of its interface, and its reference count. Once its
// last reference is released the object is poisoned: as on Windows, where it
// is gone, any later call fails the test at once, naming object and call. It
// stays in memory until the FakeTaskScheduler goes, so the test can report.
class FakeBase {
  public:
    FakeBase(State& state, const wchar_t* name) : state_(state), name_(name) {}
    // State deletes the objects through pointers to this base, which needs a virtual destructor.
    virtual ~FakeBase() = default;

    const std::wstring& name() const { return name_; }
    const std::wstring& label() const { return label_; }
    // The number counts objects of one interface in the order they were made, for example ITrigger
    // #2, and serves messages only; the log uses the bare name.
    void SetNumber(int number) { label_ = name_ + L" #" + std::to_wstring(number); }
    LONG references() const { return references_; }
    bool released() const { return references_ == 0; }

  protected:
    // The path of the methods a fake really offers. It puts the interface's name in front, giving
    // the key that Fail and OnCall use, and turns away calls on a released object before they can
    // be answered or do any work.
    template <typename Body>
    HRESULT Call(const wchar_t* method, const std::wstring& arguments, Body carryOut) {
        if (Poisoned(method))
            return RPC_E_DISCONNECTED;
        return Answer(state_, name_ + L"::" + method, arguments, carryOut);
    }
    // For methods the code under test is not supposed to use. It bypasses Answer, so Fail and
    // OnCall have no effect on them; the log entry and E_NOTIMPL are what the test gets to see.
    HRESULT Unexpected(const wchar_t* method) {
        if (Poisoned(method))
            return RPC_E_DISCONNECTED;
        Record(state_, name_ + L"::" + method, L"unexpected");
        return E_NOTIMPL;
    }
    // True, with the test failed, when the object was released already.
    bool Poisoned(const wchar_t* method) {
        if (!released())
            return false;
        // Logged as well as reported, so the stray call also has its place in the order of calls.
        Record(state_, name_ + L"::" + method, L"after the last release");
        ADD_FAILURE() << name_ << "::" << method << " called on " << label_
                      << " after its last release";
        return true;
    }
    // Not logged, unlike a release. The plain increment is enough because an object is used by one
    // thread at a time.
    ULONG AddReference() {
        if (Poisoned(L"AddRef"))
            return 0;
        return static_cast<ULONG>(++references_);
    }
    ULONG ReleaseReference() {
        // The count stops at zero: one release too many fails the test here and is not taken off,
        // so references() does not become negative.
        if (Poisoned(L"Release"))
            return 0;
        Record(state_, name_ + L"::Release", L"");
        return static_cast<ULONG>(--references_);
    }
    // The new object belongs to State; the pointer returned stands for its first reference, which
    // the code under test has to release.
    template <typename T, typename... Args> T* Make(Args&&... args) {
        return Keep(state_, std::make_unique<T>(state_, std::forward<Args>(args)...));
    }

    State& state_;
    std::wstring name_;
    std::wstring label_;
    LONG references_ = 1; // the one handed out with the object
};

template <typename T> T* Keep(State& state, std::unique_ptr<T> object) {
    // Taken before the move empties the unique_ptr.
    T* kept = object.get();
    ExclusiveLock locked(state.lock);
    // Numbering and storing happen under one lock, so threads making objects at the same time get
    // different numbers.
    kept->SetNumber(++state.madeOfInterface[kept->name()]);
    state.objects.push_back(std::move(object));
    return kept;
}

// An interface's methods are all pure virtual, so those without a fake need a body too. The macro
// is variadic because a parameter list contains commas, and the empty wide literal in front makes
// the method's name a wide string: Run becomes L"Run".
#define FAKE_UNUSED(method, ...)                                                                   \
    HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override {                                       \
        return Unexpected(L"" #method);                                                            \
    }

// Joins one COM interface with the bookkeeping of FakeBase and supplies what is common to the
// fakes: IUnknown, working, and IDispatch, unexpected. A derived class lists the IIDs it answers
// to and overrides the rest of its interface.
template <typename Interface> class FakeObject : public Interface, public FakeBase {
  public:
    FakeObject(State& state, const wchar_t* name, std::initializer_list<const IID*> interfaces)
        : FakeBase(state, name), interfaces_(interfaces) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        *object = nullptr;
        // The null is stored before this, because a poisoned object or a chosen answer returns
        // without running the body.
        return Call(L"QueryInterface", IidName(iid), [&] {
            *object = Find(iid);
            return *object ? S_OK : E_NOINTERFACE;
        });
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

    // Calls through IDispatch are not simulated, though QueryInterface does hand that interface
    // out.
    FAKE_UNUSED(GetTypeInfoCount, UINT*)
    FAKE_UNUSED(GetTypeInfo, UINT, LCID, ITypeInfo**)
    FAKE_UNUSED(GetIDsOfNames, REFIID, LPOLESTR*, UINT, LCID, DISPID*)
    FAKE_UNUSED(Invoke, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)

  protected:
    // The interface iid asks for, with a reference added; null when the
    // object has none such.
    virtual void* Find(REFIID iid) {
        if (!Supports(iid))
            return nullptr;
        // The plain count, not AddReference: Call has already made sure that the object is alive.
        ++references_;
        // The object has two bases, and the caller will use the void pointer as an Interface, so
        // it must point at that part.
        return static_cast<Interface*>(this);
    }

  private:
    bool Supports(REFIID iid) const {
        // IUnknown and IDispatch need not be listed, as the faked interfaces derive from both.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch))
            return true;
        for (const IID* supported : interfaces_)
            if (IsEqualIID(iid, *supported))
                return true;
        return false;
    }

    // Addresses of the system's IID constants, which outlive any fake.
    std::vector<const IID*> interfaces_;
};

// A trigger with the type and enabled flag it was made with; there is no working setter, so they
// do not change.
class FakeTrigger : public FakeObject<ITrigger> {
  public:
    FakeTrigger(State& state, Trigger trigger)
        : FakeObject(state, L"ITrigger", {&IID_ITrigger}), trigger_(trigger) {}

    HRESULT STDMETHODCALLTYPE get_Type(TASK_TRIGGER_TYPE2* type) override {
        return Call(L"get_Type", L"", [&] {
            *type = trigger_.type;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override {
        return Call(L"get_Enabled", L"", [&] {
            *enabled = trigger_.enabled;
            return S_OK;
        });
    }
    FAKE_UNUSED(get_Id, BSTR*)
    FAKE_UNUSED(put_Id, BSTR)
    FAKE_UNUSED(get_Repetition, IRepetitionPattern**)
    FAKE_UNUSED(put_Repetition, IRepetitionPattern*)
    FAKE_UNUSED(get_ExecutionTimeLimit, BSTR*)
    FAKE_UNUSED(put_ExecutionTimeLimit, BSTR)
    FAKE_UNUSED(get_StartBoundary, BSTR*)
    FAKE_UNUSED(put_StartBoundary, BSTR)
    FAKE_UNUSED(get_EndBoundary, BSTR*)
    FAKE_UNUSED(put_EndBoundary, BSTR)
    FAKE_UNUSED(put_Enabled, VARIANT_BOOL)

  private:
    Trigger trigger_;
};

class FakeTriggerCollection : public FakeObject<ITriggerCollection> {
  public:
    FakeTriggerCollection(State& state, std::vector<Trigger> triggers)
        : FakeObject(state, L"ITriggerCollection", {&IID_ITriggerCollection}),
          triggers_(std::move(triggers)) {}

    // Counts from 1 as COM collections do: with one trigger, index 1 reads triggers_[0], while 0
    // and 2 give E_INVALIDARG. Asking twice for the same index makes two objects, and each has to
    // be released.
    HRESULT STDMETHODCALLTYPE get_Item(LONG index, ITrigger** trigger) override {
        *trigger = nullptr;
        return Call(L"get_Item", Number(index), [&] {
            if (index < 1 || index > static_cast<LONG>(triggers_.size()))
                return E_INVALIDARG;
            *trigger = Make<FakeTrigger>(triggers_[index - 1]);
            return S_OK;
        });
    }
    // The new trigger starts enabled and is not added to triggers_, so get_Item does not find it
    // later. The test sees it through the log.
    HRESULT STDMETHODCALLTYPE Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) override {
        *trigger = nullptr;
        return Call(L"Create", TriggerType(type), [&] {
            *trigger = Make<FakeTrigger>(Trigger{type, VARIANT_TRUE});
            return S_OK;
        });
    }
    FAKE_UNUSED(get_Count, LONG*)
    FAKE_UNUSED(get__NewEnum, IUnknown**)
    FAKE_UNUSED(Remove, VARIANT)
    FAKE_UNUSED(Clear, void)

  private:
    std::vector<Trigger> triggers_;
};

// The two setters log their text and keep nothing, so there is no value to read back; the getters
// count as unexpected.
class FakeRegistrationInfo : public FakeObject<IRegistrationInfo> {
  public:
    explicit FakeRegistrationInfo(State& state)
        : FakeObject(state, L"IRegistrationInfo", {&IID_IRegistrationInfo}) {}

    HRESULT STDMETHODCALLTYPE put_Author(BSTR author) override {
        return Call(L"put_Author", Text(author), [] { return S_OK; });
    }
    HRESULT STDMETHODCALLTYPE put_Description(BSTR description) override {
        return Call(L"put_Description", Text(description), [] { return S_OK; });
    }
    FAKE_UNUSED(get_Description, BSTR*)
    FAKE_UNUSED(get_Author, BSTR*)
    FAKE_UNUSED(get_Version, BSTR*)
    FAKE_UNUSED(put_Version, BSTR)
    FAKE_UNUSED(get_Date, BSTR*)
    FAKE_UNUSED(put_Date, BSTR)
    FAKE_UNUSED(get_Documentation, BSTR*)
    FAKE_UNUSED(put_Documentation, BSTR)
    FAKE_UNUSED(get_XmlText, BSTR*)
    FAKE_UNUSED(put_XmlText, BSTR)
    FAKE_UNUSED(get_URI, BSTR*)
    FAKE_UNUSED(put_URI, BSTR)
    FAKE_UNUSED(get_SecurityDescriptor, VARIANT*)
    FAKE_UNUSED(put_SecurityDescriptor, VARIANT)
    FAKE_UNUSED(get_Source, BSTR*)
    FAKE_UNUSED(put_Source, BSTR)
};

// Accepts an id, a logon type and a run level, and checks none of them: a wrong value shows in the
// log, not in the result.
class FakePrincipal : public FakeObject<IPrincipal> {
  public:
    explicit FakePrincipal(State& state) : FakeObject(state, L"IPrincipal", {&IID_IPrincipal}) {}

    HRESULT STDMETHODCALLTYPE put_Id(BSTR id) override {
        return Call(L"put_Id", Text(id), [] { return S_OK; });
    }
    HRESULT STDMETHODCALLTYPE put_LogonType(TASK_LOGON_TYPE type) override {
        return Call(L"put_LogonType", LogonType(type), [] { return S_OK; });
    }
    HRESULT STDMETHODCALLTYPE put_RunLevel(TASK_RUNLEVEL_TYPE level) override {
        return Call(L"put_RunLevel",
                    Named(level, {{TASK_RUNLEVEL_HIGHEST, L"TASK_RUNLEVEL_HIGHEST"},
                                  {TASK_RUNLEVEL_LUA, L"TASK_RUNLEVEL_LUA"}}),
                    [] { return S_OK; });
    }
    // Naming a user or a group falls in this list, so it is logged as unexpected and answered with
    // E_NOTIMPL.
    FAKE_UNUSED(get_Id, BSTR*)
    FAKE_UNUSED(get_DisplayName, BSTR*)
    FAKE_UNUSED(put_DisplayName, BSTR)
    FAKE_UNUSED(get_UserId, BSTR*)
    FAKE_UNUSED(put_UserId, BSTR)
    FAKE_UNUSED(get_LogonType, TASK_LOGON_TYPE*)
    FAKE_UNUSED(get_GroupId, BSTR*)
    FAKE_UNUSED(put_GroupId, BSTR)
    FAKE_UNUSED(get_RunLevel, TASK_RUNLEVEL_TYPE*)
};

// Reached through the task settings; of its properties just the stop at the end of idleness can be
// set.
class FakeIdleSettings : public FakeObject<IIdleSettings> {
  public:
    explicit FakeIdleSettings(State& state)
        : FakeObject(state, L"IIdleSettings", {&IID_IIdleSettings}) {}

    HRESULT STDMETHODCALLTYPE put_StopOnIdleEnd(VARIANT_BOOL stop) override {
        return Call(L"put_StopOnIdleEnd", Bool(stop), [] { return S_OK; });
    }
    FAKE_UNUSED(get_IdleDuration, BSTR*)
    FAKE_UNUSED(put_IdleDuration, BSTR)
    FAKE_UNUSED(get_WaitTimeout, BSTR*)
    FAKE_UNUSED(put_WaitTimeout, BSTR)
    FAKE_UNUSED(get_StopOnIdleEnd, VARIANT_BOOL*)
    FAKE_UNUSED(get_RestartOnIdle, VARIANT_BOOL*)
    FAKE_UNUSED(put_RestartOnIdle, VARIANT_BOOL)
};

// Holds no settings. What the code under test chose is found in the log, under the name of the
// setter that was called.
class FakeTaskSettings : public FakeObject<ITaskSettings> {
  public:
    explicit FakeTaskSettings(State& state)
        : FakeObject(state, L"ITaskSettings", {&IID_ITaskSettings}) {}

    HRESULT STDMETHODCALLTYPE put_AllowHardTerminate(VARIANT_BOOL allow) override {
        return Call(L"put_AllowHardTerminate", Bool(allow), [] { return S_OK; });
    }
    HRESULT STDMETHODCALLTYPE put_DisallowStartIfOnBatteries(VARIANT_BOOL disallow) override {
        return Call(L"put_DisallowStartIfOnBatteries", Bool(disallow), [] { return S_OK; });
    }
    HRESULT STDMETHODCALLTYPE put_StopIfGoingOnBatteries(VARIANT_BOOL stop) override {
        return Call(L"put_StopIfGoingOnBatteries", Bool(stop), [] { return S_OK; });
    }
    // The limit is not parsed; any text is accepted and logged as it came.
    HRESULT STDMETHODCALLTYPE put_ExecutionTimeLimit(BSTR limit) override {
        return Call(L"put_ExecutionTimeLimit", Text(limit), [] { return S_OK; });
    }
    // The three policies named here are written by name, another one as its number.
    HRESULT STDMETHODCALLTYPE put_MultipleInstances(TASK_INSTANCES_POLICY policy) override {
        return Call(L"put_MultipleInstances",
                    Named(policy, {{TASK_INSTANCES_PARALLEL, L"TASK_INSTANCES_PARALLEL"},
                                   {TASK_INSTANCES_QUEUE, L"TASK_INSTANCES_QUEUE"},
                                   {TASK_INSTANCES_IGNORE_NEW, L"TASK_INSTANCES_IGNORE_NEW"}}),
                    [] { return S_OK; });
    }
    // Makes a new object per call, so code that asks twice has two to release.
    HRESULT STDMETHODCALLTYPE get_IdleSettings(IIdleSettings** settings) override {
        *settings = nullptr;
        return Call(L"get_IdleSettings", L"", [&] {
            *settings = Make<FakeIdleSettings>();
            return S_OK;
        });
    }
    // Code that begins to use one of these settings gets E_NOTIMPL until the method is moved out
    // of this list and given a body that goes through Call.
    FAKE_UNUSED(get_AllowDemandStart, VARIANT_BOOL*)
    FAKE_UNUSED(put_AllowDemandStart, VARIANT_BOOL)
    FAKE_UNUSED(get_RestartInterval, BSTR*)
    FAKE_UNUSED(put_RestartInterval, BSTR)
    FAKE_UNUSED(get_RestartCount, INT*)
    FAKE_UNUSED(put_RestartCount, INT)
    FAKE_UNUSED(get_MultipleInstances, TASK_INSTANCES_POLICY*)
    FAKE_UNUSED(get_StopIfGoingOnBatteries, VARIANT_BOOL*)
    FAKE_UNUSED(get_DisallowStartIfOnBatteries, VARIANT_BOOL*)
    FAKE_UNUSED(get_AllowHardTerminate, VARIANT_BOOL*)
    FAKE_UNUSED(get_StartWhenAvailable, VARIANT_BOOL*)
    FAKE_UNUSED(put_StartWhenAvailable, VARIANT_BOOL)
    FAKE_UNUSED(get_XmlText, BSTR*)
    FAKE_UNUSED(put_XmlText, BSTR)
    FAKE_UNUSED(get_RunOnlyIfNetworkAvailable, VARIANT_BOOL*)
    FAKE_UNUSED(put_RunOnlyIfNetworkAvailable, VARIANT_BOOL)
    FAKE_UNUSED(get_ExecutionTimeLimit, BSTR*)
    FAKE_UNUSED(get_Enabled, VARIANT_BOOL*)
    FAKE_UNUSED(put_Enabled, VARIANT_BOOL)
    FAKE_UNUSED(get_DeleteExpiredTaskAfter, BSTR*)
    FAKE_UNUSED(put_DeleteExpiredTaskAfter, BSTR)
    FAKE_UNUSED(get_Priority, INT*)
    FAKE_UNUSED(put_Priority, INT)
    FAKE_UNUSED(get_Compatibility, TASK_COMPATIBILITY*)
    FAKE_UNUSED(put_Compatibility, TASK_COMPATIBILITY)
    FAKE_UNUSED(get_Hidden, VARIANT_BOOL*)
    FAKE_UNUSED(put_Hidden, VARIANT_BOOL)
    FAKE_UNUSED(put_IdleSettings, IIdleSettings*)
    FAKE_UNUSED(get_RunOnlyIfIdle, VARIANT_BOOL*)
    FAKE_UNUSED(put_RunOnlyIfIdle, VARIANT_BOOL)
    FAKE_UNUSED(get_WakeToRun, VARIANT_BOOL*)
    FAKE_UNUSED(put_WakeToRun, VARIANT_BOOL)
    FAKE_UNUSED(get_NetworkSettings, INetworkSettings**)
    FAKE_UNUSED(put_NetworkSettings, INetworkSettings*)
};

// The exec action, reached from the action through QueryInterface.
class FakeExecAction : public FakeObject<IExecAction> {
  public:
    // Answers to IAction as well, but with itself: asking it for IAction does not lead back to the
    // FakeAction it came from.
    explicit FakeExecAction(State& state)
        : FakeObject(state, L"IExecAction", {&IID_IAction, &IID_IExecAction}) {}

    HRESULT STDMETHODCALLTYPE put_Path(BSTR path) override {
        return Call(L"put_Path", Text(path), [] { return S_OK; });
    }
    HRESULT STDMETHODCALLTYPE put_Arguments(BSTR arguments) override {
        return Call(L"put_Arguments", Text(arguments), [] { return S_OK; });
    }
    FAKE_UNUSED(get_Id, BSTR*)
    FAKE_UNUSED(put_Id, BSTR)
    FAKE_UNUSED(get_Type, TASK_ACTION_TYPE*)
    FAKE_UNUSED(get_Path, BSTR*)
    FAKE_UNUSED(get_Arguments, BSTR*)
    FAKE_UNUSED(get_WorkingDirectory, BSTR*)
    FAKE_UNUSED(put_WorkingDirectory, BSTR)
};

// The action that the action collection creates. Its IExecAction is an object
// of its own with its own count, so that releasing one pointer in place of the
// other shows: one is released too often and the other never.
class FakeAction : public FakeObject<IAction> {
  public:
    explicit FakeAction(State& state) : FakeObject(state, L"IAction", {&IID_IAction}) {}

    FAKE_UNUSED(get_Id, BSTR*)
    FAKE_UNUSED(put_Id, BSTR)
    FAKE_UNUSED(get_Type, TASK_ACTION_TYPE*)

  protected:
    void* Find(REFIID iid) override {
        // Other IIDs take the normal way and raise the action's own count; IExecAction leaves that
        // count alone.
        if (!IsEqualIID(iid, IID_IExecAction))
            return FakeObject::Find(iid);
        // While the exec action is alive, a second query returns the same object with one more
        // reference. Once its last reference is gone it is poisoned, so a new one is made, with
        // the next number.
        if (!exec_ || exec_->released())
            exec_ = Make<FakeExecAction>();
        else
            exec_->AddRef();
        // The cast comes before the change to void*, so the pointer is the one an IExecAction
        // caller expects.
        return static_cast<IExecAction*>(exec_);
    }

  private:
    // Not owned. State keeps the object even after its last release, which is why released() may
    // still be asked.
    FakeExecAction* exec_ = nullptr;
};

class FakeActionCollection : public FakeObject<IActionCollection> {
  public:
    explicit FakeActionCollection(State& state)
        : FakeObject(state, L"IActionCollection", {&IID_IActionCollection}) {}

    // An action is made for any type; one other than TASK_ACTION_EXEC shows as a number in the
    // log.
    HRESULT STDMETHODCALLTYPE Create(TASK_ACTION_TYPE type, IAction** action) override {
        *action = nullptr;
        return Call(L"Create", Named(type, {{TASK_ACTION_EXEC, L"TASK_ACTION_EXEC"}}), [&] {
            *action = Make<FakeAction>();
            return S_OK;
        });
    }
    FAKE_UNUSED(get_Count, LONG*)
    FAKE_UNUSED(get_Item, LONG, IAction**)
    FAKE_UNUSED(get__NewEnum, IUnknown**)
    FAKE_UNUSED(get_XmlText, BSTR*)
    FAKE_UNUSED(put_XmlText, BSTR)
    FAKE_UNUSED(Remove, VARIANT)
    FAKE_UNUSED(Clear, void)
    FAKE_UNUSED(get_Context, BSTR*)
    FAKE_UNUSED(put_Context, BSTR)
};

// The root from which a task is put together. Its getters make a fresh part on each call and
// remember none, so what is set on one part is not visible through another; the log is where the
// pieces meet.
class FakeTaskDefinition : public FakeObject<ITaskDefinition> {
  public:
    FakeTaskDefinition(State& state, std::vector<Trigger> triggers)
        : FakeObject(state, L"ITaskDefinition", {&IID_ITaskDefinition}),
          triggers_(std::move(triggers)) {}

    HRESULT STDMETHODCALLTYPE get_RegistrationInfo(IRegistrationInfo** info) override {
        *info = nullptr;
        return Call(L"get_RegistrationInfo", L"", [&] {
            *info = Make<FakeRegistrationInfo>();
            return S_OK;
        });
    }
    // The collection gets a copy of the triggers: none for a definition from NewTask, the stored
    // ones for that of a task found by GetTask.
    HRESULT STDMETHODCALLTYPE get_Triggers(ITriggerCollection** triggers) override {
        *triggers = nullptr;
        return Call(L"get_Triggers", L"", [&] {
            *triggers = Make<FakeTriggerCollection>(triggers_);
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ITaskSettings** settings) override {
        *settings = nullptr;
        return Call(L"get_Settings", L"", [&] {
            *settings = Make<FakeTaskSettings>();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_Principal(IPrincipal** principal) override {
        *principal = nullptr;
        return Call(L"get_Principal", L"", [&] {
            *principal = Make<FakePrincipal>();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_Actions(IActionCollection** actions) override {
        *actions = nullptr;
        return Call(L"get_Actions", L"", [&] {
            *actions = Make<FakeActionCollection>();
            return S_OK;
        });
    }
    FAKE_UNUSED(put_RegistrationInfo, IRegistrationInfo*)
    FAKE_UNUSED(put_Triggers, ITriggerCollection*)
    FAKE_UNUSED(put_Settings, ITaskSettings*)
    FAKE_UNUSED(get_Data, BSTR*)
    FAKE_UNUSED(put_Data, BSTR)
    FAKE_UNUSED(put_Principal, IPrincipal*)
    FAKE_UNUSED(put_Actions, IActionCollection*)
    FAKE_UNUSED(get_XmlText, BSTR*)
    FAKE_UNUSED(put_XmlText, BSTR)

  private:
    std::vector<Trigger> triggers_;
};

// A snapshot of a task, taken when it is made. A later SetStoredTask does not reach tasks already
// handed out, nor the definitions they give.
class FakeRegisteredTask : public FakeObject<IRegisteredTask> {
  public:
    FakeRegisteredTask(State& state, VARIANT_BOOL enabled, std::vector<Trigger> triggers)
        : FakeObject(state, L"IRegisteredTask", {&IID_IRegisteredTask}), enabled_(enabled),
          triggers_(std::move(triggers)) {}

    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override {
        return Call(L"get_Enabled", L"", [&] {
            *enabled = enabled_;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE get_Definition(ITaskDefinition** definition) override {
        *definition = nullptr;
        return Call(L"get_Definition", L"", [&] {
            *definition = Make<FakeTaskDefinition>(triggers_);
            return S_OK;
        });
    }
    // Reading the definition works, but running, stopping or disabling the task through this
    // object is unexpected.
    FAKE_UNUSED(get_Name, BSTR*)
    FAKE_UNUSED(get_Path, BSTR*)
    FAKE_UNUSED(get_State, TASK_STATE*)
    FAKE_UNUSED(put_Enabled, VARIANT_BOOL)
    FAKE_UNUSED(Run, VARIANT, IRunningTask**)
    FAKE_UNUSED(RunEx, VARIANT, LONG, LONG, BSTR, IRunningTask**)
    FAKE_UNUSED(GetInstances, LONG, IRunningTaskCollection**)
    FAKE_UNUSED(get_LastRunTime, DATE*)
    FAKE_UNUSED(get_LastTaskResult, LONG*)
    FAKE_UNUSED(get_NumberOfMissedRuns, LONG*)
    FAKE_UNUSED(get_NextRunTime, DATE*)
    FAKE_UNUSED(get_Xml, BSTR*)
    FAKE_UNUSED(GetSecurityDescriptor, LONG, BSTR*)
    FAKE_UNUSED(SetSecurityDescriptor, BSTR, LONG)
    FAKE_UNUSED(Stop, LONG)
    FAKE_UNUSED(GetRunTimes, const LPSYSTEMTIME, const LPSYSTEMTIME, DWORD*, LPSYSTEMTIME*)

  private:
    VARIANT_BOOL enabled_;
    std::vector<Trigger> triggers_;
};

class FakeTaskFolder : public FakeObject<ITaskFolder> {
  public:
    explicit FakeTaskFolder(State& state) : FakeObject(state, L"ITaskFolder", {&IID_ITaskFolder}) {}

    // Any path finds the stored task; for a missing one the test uses Fail. The stored values are
    // read after the action has run, so an action on this method may still change them for this
    // call.
    HRESULT STDMETHODCALLTYPE GetTask(BSTR path, IRegisteredTask** task) override {
        *task = nullptr;
        return Call(L"GetTask", Text(path), [&] {
            *task = Make<FakeRegisteredTask>(state_.storedTaskEnabled, state_.storedTriggers);
            return S_OK;
        });
    }
    // Just logged: the stored task stays, and GetTask goes on finding it.
    HRESULT STDMETHODCALLTYPE DeleteTask(BSTR name, LONG flags) override {
        return Call(L"DeleteTask", Join({Text(name), Number(flags)}), [] { return S_OK; });
    }
    HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR path, ITaskDefinition* definition,
                                                     LONG flags, VARIANT user, VARIANT password,
                                                     TASK_LOGON_TYPE logonType, VARIANT sddl,
                                                     IRegisteredTask** task) override {
        *task = nullptr;
        // Tells by address whether the definition comes from the latest NewTask. After a second
        // NewTask the first one counts as another definition, and so does null. An address in the
        // log could not be compared between runs.
        const wchar_t* which = definition && definition == state_.newTaskDefinition
                                   ? L"the new definition"
                                   : L"another definition";
        return Call(L"RegisterTaskDefinition",
                    Join({Text(path), which,
                          Named(flags, {{TASK_CREATE, L"TASK_CREATE"},
                                        {TASK_CREATE_OR_UPDATE, L"TASK_CREATE_OR_UPDATE"}}),
                          Variant(user), Variant(password), LogonType(logonType), Variant(sddl)}),
                    [&] {
                        *task = Make<FakeRegisteredTask>(VARIANT_TRUE, std::vector<Trigger>{});
                        return S_OK;
                    });
    }
    FAKE_UNUSED(get_Name, BSTR*)
    FAKE_UNUSED(get_Path, BSTR*)
    FAKE_UNUSED(GetFolder, BSTR, ITaskFolder**)
    FAKE_UNUSED(GetFolders, LONG, ITaskFolderCollection**)
    FAKE_UNUSED(CreateFolder, BSTR, VARIANT, ITaskFolder**)
    FAKE_UNUSED(DeleteFolder, BSTR, LONG)
    FAKE_UNUSED(GetTasks, LONG, IRegisteredTaskCollection**)
    FAKE_UNUSED(RegisterTask, BSTR, BSTR, LONG, VARIANT, VARIANT, TASK_LOGON_TYPE, VARIANT,
                IRegisteredTask**)
    FAKE_UNUSED(GetSecurityDescriptor, LONG, BSTR*)
    FAKE_UNUSED(SetSecurityDescriptor, BSTR, LONG)
};

// Does not insist on Connect: GetFolder and NewTask work without it, so a test has to check that
// order in the log.
class FakeTaskService : public FakeObject<ITaskService> {
  public:
    explicit FakeTaskService(State& state)
        : FakeObject(state, L"ITaskService", {&IID_ITaskService}) {}

    HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** folder) override {
        *folder = nullptr;
        return Call(L"GetFolder", Text(path), [&] {
            *folder = Make<FakeTaskFolder>();
            return S_OK;
        });
    }
    // The definition starts without triggers. Its address is kept for RegisterTaskDefinition to
    // recognise.
    HRESULT STDMETHODCALLTYPE NewTask(DWORD flags, ITaskDefinition** definition) override {
        *definition = nullptr;
        return Call(L"NewTask", Number(flags), [&] {
            *definition = state_.newTaskDefinition =
                Make<FakeTaskDefinition>(std::vector<Trigger>{});
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Connect(VARIANT server, VARIANT user, VARIANT domain,
                                      VARIANT password) override {
        return Call(L"Connect",
                    Join({Variant(server), Variant(user), Variant(domain), Variant(password)}),
                    [] { return S_OK; });
    }
    FAKE_UNUSED(GetRunningTasks, LONG, IRunningTaskCollection**)
    FAKE_UNUSED(get_Connected, VARIANT_BOOL*)
    FAKE_UNUSED(get_TargetServer, BSTR*)
    FAKE_UNUSED(get_ConnectedUser, BSTR*)
    FAKE_UNUSED(get_ConnectedDomain, BSTR*)
    FAKE_UNUSED(get_HighestVersion, DWORD*)
};

// ---- The COM runtime as the code under test sees it ----

HRESULT WINAPI FakeCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                    LPVOID* object) {
    *object = nullptr;
    // Put together before Answer, so the arguments are logged even when the call is then refused.
    const std::wstring arguments =
        Join({IsEqualCLSID(clsid, CLSID_TaskScheduler) ? L"CLSID_TaskScheduler" : L"another CLSID",
              Pointer(outer), Named(context, {{CLSCTX_INPROC_SERVER, L"CLSCTX_INPROC_SERVER"}}),
              IidName(iid)});
    State& state = *g_state;
    return Answer(state, L"CoCreateInstance", arguments, [&] {
        // As on Windows, a thread must have set up COM for itself.
        if (!ComInitializedOnThisThread())
            return CO_E_NOTINITIALIZED;
        // Checked after COM's state, so a thread without COM gets CO_E_NOTINITIALIZED even for a
        // wrong class. A class other than the scheduler's is not looked up in the registry.
        if (!IsEqualCLSID(clsid, CLSID_TaskScheduler))
            return REGDB_E_CLASSNOTREG;
        // Stricter than the fake's QueryInterface: asking for IUnknown here is refused.
        if (!IsEqualIID(iid, IID_ITaskService))
            return E_NOINTERFACE;
        *object = static_cast<ITaskService*>(Keep(state, std::make_unique<FakeTaskService>(state)));
        return S_OK;
    });
}

HRESULT WINAPI FakeCoInitializeEx(LPVOID reserved, DWORD mode) {
    const std::wstring arguments =
        Join({Pointer(reserved),
              Named(mode, {{COINIT_MULTITHREADED, L"COINIT_MULTITHREADED"},
                           {COINIT_APARTMENTTHREADED, L"COINIT_APARTMENTTHREADED"}})});
    const HRESULT hr = Answer(*g_state, L"CoInitializeEx", arguments, [&] {
        // Without a chosen answer real COM is set up, as the test thread may need it. A chosen one
        // leaves COM and the count untouched.
        HRESULT real = g_state->initializeSwap.original()(reserved, mode);
        // S_FALSE is a success as well: COM counts it and wants its own CoUninitialize.
        if (SUCCEEDED(real))
            ++t_realInitializations;
        return real;
    });
    // Looks at the result from either source. A chosen failure such as E_FAIL sets nothing, so on
    // a thread with no COM of its own the next CoCreateInstance gives CO_E_NOTINITIALIZED.
    if (hr == S_FALSE || hr == RPC_E_CHANGED_MODE)
        t_setUpByOwner = true;
    return hr;
}

HRESULT WINAPI FakeCoInitializeSecurity(PSECURITY_DESCRIPTOR descriptor, LONG serviceCount,
                                        SOLE_AUTHENTICATION_SERVICE* services, void* reserved1,
                                        DWORD authenticationLevel, DWORD impersonationLevel,
                                        void* authenticationList, DWORD capabilities,
                                        void* reserved3) {
    const std::wstring arguments = Join(
        {Pointer(descriptor), Number(serviceCount), Pointer(services), Pointer(reserved1),
         Named(authenticationLevel,
               {{RPC_C_AUTHN_LEVEL_PKT_PRIVACY, L"RPC_C_AUTHN_LEVEL_PKT_PRIVACY"}}),
         Named(impersonationLevel, {{RPC_C_IMP_LEVEL_IMPERSONATE, L"RPC_C_IMP_LEVEL_IMPERSONATE"}}),
         Pointer(authenticationList), Named(capabilities, {{EOAC_NONE, L"EOAC_NONE"}}),
         Pointer(reserved3)});
    return Answer(*g_state, L"CoInitializeSecurity", arguments, [&] {
        // Reaches real COM, which accepts this once per process; a later call may come back with
        // RPC_E_TOO_LATE. A test that depends on the result should choose it with Fail.
        return g_state->securitySwap.original()(descriptor, serviceCount, services, reserved1,
                                                authenticationLevel, impersonationLevel,
                                                authenticationList, capabilities, reserved3);
    });
}

void WINAPI FakeCoUninitialize() {
    // The function returns nothing, so an HRESULT chosen for it has no effect, but an action does
    // run.
    Answer(*g_state, L"CoUninitialize", L"", [] { return S_OK; });
    // Only what was passed on to COM is undone there.
    if (t_realInitializations > 0) {
        // If CoInitializeEx was answered by the test, the count is still zero and COM is left
        // alone; undoing it anyway would take away an initialisation that belongs to someone else.
        --t_realInitializations;
        g_state->uninitializeSwap.original()();
    }
}
} // namespace

FakeTaskScheduler::FakeTaskScheduler() : state_(std::make_unique<State>()) {
    // A ledger that is already active is used as it is, so strings made before this object remain
    // known. Otherwise one is kept here for the object's lifetime.
    if (!BstrLedger::Active())
        state_->ownLedger = std::make_unique<BstrLedger>();
    g_state = state_.get();
}

FakeTaskScheduler::~FakeTaskScheduler() {
    g_state = nullptr;
    // Leaks are checked here just for the ledger made above; with another one, that is left to
    // whoever keeps it. The body runs before state_ is destroyed, so the ledger can still be
    // asked.
    if (state_->ownLedger) {
        EXPECT_EQ(std::vector<std::wstring>{}, BstrLedger::Outstanding()) << "BSTRs left unfreed";
    }
}

// Holds for all later calls of the method, not for one; a second Fail for the same name replaces
// the first. Success codes such as S_FALSE may be chosen too.
void FakeTaskScheduler::Fail(const std::wstring& method, HRESULT hr) {
    ExclusiveLock locked(state_->lock);
    state_->answers[method] = hr;
}

// The action runs on the thread that makes the call, each time it is made, and in addition to a
// chosen answer. It may use this object, since no lock is held meanwhile.
void FakeTaskScheduler::OnCall(const std::wstring& method, std::function<void()> action) {
    ExclusiveLock locked(state_->lock);
    state_->actions[method] = std::move(action);
}

// An empty list gives a task without triggers, whose collection refuses index 1.
void FakeTaskScheduler::SetStoredTask(VARIANT_BOOL enabled, std::vector<Trigger> triggers) {
    ExclusiveLock locked(state_->lock);
    state_->storedTaskEnabled = enabled;
    state_->storedTriggers = std::move(triggers);
}

// A copy, so it does not grow with later calls. A call with no arguments reads like
// ITrigger::get_Type().
std::vector<std::wstring> FakeTaskScheduler::Calls() const {
    ExclusiveLock locked(state_->lock);
    std::vector<std::wstring> calls;
    for (const State::Call& call : state_->calls)
        calls.push_back(call.method + L"(" + call.arguments + L")");
    return calls;
}

// The name must match in full and without arguments: L"ITaskFolder::GetTask", not L"GetTask".
std::vector<std::wstring> FakeTaskScheduler::CallsOf(const std::wstring& method) const {
    ExclusiveLock locked(state_->lock);
    std::vector<std::wstring> calls;
    for (const State::Call& call : state_->calls)
        if (call.method == method)
            calls.push_back(call.method + L"(" + call.arguments + L")");
    return calls;
}

bool FakeTaskScheduler::WasCalled(const std::wstring& method) const {
    return !CallsOf(method).empty();
}

namespace {
const wchar_t kRelease[] = L"::Release";
// std::size counts the terminating null too, 10 in all, so the length is 9.
const size_t kReleaseLength = std::size(kRelease) - 1;

// The interface whose release call is, or empty for other calls.
std::wstring Released(const std::wstring& method) {
    // The size is tested first because the subtraction in the second test would wrap for short
    // names. L"ITrigger::Release" has 17 characters: the last 9 match, and the first 8, ITrigger,
    // are returned.
    if (method.size() <= kReleaseLength ||
        method.compare(method.size() - kReleaseLength, kReleaseLength, kRelease) != 0)
        return {};
    return method.substr(0, method.size() - kReleaseLength);
}
} // namespace

// Shows whether the code went on after a call that failed. Releases and CoUninitialize are
// clean-up and do not count as work. The result is also empty when the method was never called, so
// a test should check WasCalled as well.
std::vector<std::wstring> FakeTaskScheduler::WorkAfter(const std::wstring& method) const {
    ExclusiveLock locked(state_->lock);
    std::vector<std::wstring> work;
    bool after = false;
    for (const State::Call& call : state_->calls) {
        if (after && Released(call.method).empty() && call.method != L"CoUninitialize")
            work.push_back(call.method + L"(" + call.arguments + L")");
        // Set after the test above, so the first call of the method is not listed itself, while a
        // repeated one is.
        after = after || call.method == method;
    }
    return work;
}

// Gives interface names in the order of release, for instance ITaskFolder, ITaskService, without
// the objects' numbers. A release on an object that is already gone is logged under the same name
// and appears too.
std::vector<std::wstring> FakeTaskScheduler::ReleasesAfter(const std::wstring& method) const {
    ExclusiveLock locked(state_->lock);
    std::vector<std::wstring> releases;
    bool after = false;
    for (const State::Call& call : state_->calls) {
        const std::wstring released = Released(call.method);
        if (after && !released.empty())
            releases.push_back(released);
        after = after || call.method == method;
    }
    return releases;
}

// Lists objects still referenced, in the order they were made, such as IAction #1 keeps 1
// reference(s). Ask after the code under test has finished, as objects in use are listed too.
// Releases beyond the last do not show here; they failed the test when they happened.
std::vector<std::wstring> FakeTaskScheduler::UnbalancedObjects() const {
    ExclusiveLock locked(state_->lock);
    std::vector<std::wstring> unbalanced;
    for (const auto& object : state_->objects)
        if (object->references() > 0)
            unbalanced.push_back(object->label() + L" keeps " + Number(object->references()) +
                                 L" reference(s)");
    return unbalanced;
}

// The expected log of opening the connection, followed by what the test expects next. The strings
// must match the log letter for letter, so a change to Named, Pointer, Variant or Join has to be
// made here too. The doubled backslash is one in the log: the root folder.
std::vector<std::wstring> AfterConnectionOpened(std::vector<std::wstring> rest) {
    std::vector<std::wstring> calls = {
        L"CoInitializeEx(null, COINIT_MULTITHREADED)",
        L"CoInitializeSecurity(null, -1, null, null, RPC_C_AUTHN_LEVEL_PKT_PRIVACY, "
        L"RPC_C_IMP_LEVEL_IMPERSONATE, null, EOAC_NONE, null)",
        L"CoCreateInstance(CLSID_TaskScheduler, null, CLSCTX_INPROC_SERVER, IID_ITaskService)",
        L"ITaskService::Connect(VT_EMPTY, VT_EMPTY, VT_EMPTY, VT_EMPTY)",
        L"ITaskService::GetFolder(\\)",
    };
    calls.insert(calls.end(), rest.begin(), rest.end());
    return calls;
}
