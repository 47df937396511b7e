// The bench's recording Task Scheduler: an in-process COM server that the
// test prefixes register for the scheduler's class in place of Wine's, whose
// scheduler takes no logon trigger. It carries out what the logon-startup
// module and the bench's own tools call (connect, the root folder, a new
// definition with its registration information, triggers, principal,
// settings and exec actions, register, get, delete), fails where Windows
// fails (calls before the connection, a task that does not exist or exists
// already, a wrong argument), and keeps every registered definition as XML
// in the scheduler's folder (TaskDefinitionFile.h), where a later process
// finds it and whoever inspects the machine reads it.
#include "tests/support/TaskDefinitionFile.h"

#include <windows.h>
#include <taskschd.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The definition behind a definition object, for RegisterTaskDefinition: a
// definition made elsewhere is refused.
const IID IID_RecordedDefinition = {
    0x5d3c1f2a, 0x8e47, 0x4b0c, {0x9a, 0x61, 0x2f, 0x7e, 0x0d, 0x43, 0xb5, 0x18}};

const HRESULT kNotConnected = HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED);
// Win32 errors in the form COM methods return: ERROR_FILE_NOT_FOUND is 2 and becomes 0x80070002.
const HRESULT kNoSuchTask = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
const HRESULT kTaskExists = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
const HRESULT kNoSuchFolder = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
// The task's XML lacks a required element (a definition without an action).
const HRESULT kMissingNode = static_cast<HRESULT>(0x80041319);
const DWORD kHighestVersion = 0x00010002; // 1.2, as Windows 7's

// Living objects of all classes built on Object, whatever thread made them. DllCanUnloadNow reads
// it; the factory is not counted.
LONG g_objects = 0;

// The caller owns the new string and frees it with SysFreeString. An empty text still yields a
// string of length zero, so a null result means that memory ran out.
HRESULT CopyOut(const std::wstring& text, BSTR* out) {
    if (!out)
        return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A null BSTR counts as empty text, so putting null into a recorded text clears it. The length
// comes from the BSTR itself, not from a search for a terminating zero.
std::wstring In(BSTR text) {
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

template <typename T> HRESULT Out(T value, T* out) {
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// VARIANT_TRUE is -1, not 1, so a bool cannot simply be passed through.
HRESULT OutBool(bool value, VARIANT_BOOL* out) {
    return Out<VARIANT_BOOL>(value ? VARIANT_TRUE : VARIANT_FALSE, out);
}

// What every object has: IUnknown with a count of its own, IDispatch not
// carried out (the callers use the interfaces' own methods).
template <typename Interface> class Object : public Interface {
  public:
    // Takes the identifiers an object answers to besides IUnknown and IDispatch. The list is
    // copied, but it holds pointers, so the identifiers themselves must outlive the object; the
    // callers pass global constants.
    Object(std::initializer_list<const IID*> interfaces) : interfaces_(interfaces) {
        InterlockedIncrement(&g_objects);
    }
    // Virtual because Release deletes the object through this base and the records held by the
    // derived class must be let go too.
    virtual ~Object() { InterlockedDecrement(&g_objects); }

    // One pointer serves all supported identifiers, since each class derives from a single chain
    // of interfaces. On a refusal the caller's pointer is null, not left as it was.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        bool supported = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch);
        for (const IID* own : interfaces_)
            supported = supported || IsEqualIID(iid, *own);
        if (!supported)
            return E_NOINTERFACE;
        // This reference belongs to the caller, who gives it back with Release.
        AddRef();
        *object = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because references_ no longer exists once the object has
        // deleted itself.
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

  private:
    // A new object already carries its creator's reference. Methods that hand out a fresh object
    // therefore pass it on without AddRef, and one more would keep it alive for good.
    LONG references_ = 1;
    std::vector<const IID*> interfaces_;
};

// A method the bench never calls: not recorded, so not carried out.
#define NOT_RECORDED(method, ...)                                                                  \
    HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override {                                       \
        return E_NOTIMPL;                                                                          \
    }

// A text the definition keeps, read and written as a BSTR.
#define RECORDED_TEXT(name, field)                                                                 \
    HRESULT STDMETHODCALLTYPE get_##name(BSTR* text) override {                                    \
        return CopyOut(field, text);                                                               \
    }                                                                                              \
    HRESULT STDMETHODCALLTYPE put_##name(BSTR text) override {                                     \
        field = In(text);                                                                          \
        return S_OK;                                                                               \
    }

// A flag the definition keeps.
#define RECORDED_FLAG(name, field)                                                                 \
    HRESULT STDMETHODCALLTYPE get_##name(VARIANT_BOOL* value) override {                           \
        return OutBool(field, value);                                                              \
    }                                                                                              \
    HRESULT STDMETHODCALLTYPE put_##name(VARIANT_BOOL value) override {                            \
        field = value != VARIANT_FALSE;                                                            \
        return S_OK;                                                                               \
    }

using Definition = std::shared_ptr<TaskDefinitionRecord>;

// A view of one trigger record. What is put here lands in the definition at once, because the
// record is shared with the definition's list and not copied.
class Trigger : public Object<ITrigger> {
  public:
    Trigger(Definition owner, std::shared_ptr<TaskTriggerRecord> trigger)
        : Object({&IID_ITrigger}), owner_(std::move(owner)), trigger_(std::move(trigger)) {}

    HRESULT STDMETHODCALLTYPE get_Type(TASK_TRIGGER_TYPE2* type) override {
        return Out(trigger_->type, type);
    }
    RECORDED_TEXT(Id, trigger_->id)
    RECORDED_FLAG(Enabled, trigger_->enabled)
    NOT_RECORDED(get_Repetition, IRepetitionPattern**)
    NOT_RECORDED(put_Repetition, IRepetitionPattern*)
    NOT_RECORDED(get_ExecutionTimeLimit, BSTR*)
    NOT_RECORDED(put_ExecutionTimeLimit, BSTR)
    NOT_RECORDED(get_StartBoundary, BSTR*)
    NOT_RECORDED(put_StartBoundary, BSTR)
    NOT_RECORDED(get_EndBoundary, BSTR*)
    NOT_RECORDED(put_EndBoundary, BSTR)

  private:
    // Keeps the definition alive while a caller holds only the trigger.
    Definition owner_;
    // Shared with the list: after Clear this object can still be used, but its record no longer
    // belongs to the definition.
    std::shared_ptr<TaskTriggerRecord> trigger_;
};

// The scheduler's trigger types; those without an element are not recorded.
bool IsTriggerType(TASK_TRIGGER_TYPE2 type) {
    // The types run from 0 (event) to 9 (logon), and 11 is the session state change. The gap at 10
    // is why a single range does not do.
    return (type >= TASK_TRIGGER_EVENT && type <= TASK_TRIGGER_LOGON) ||
           type == TASK_TRIGGER_SESSION_STATE_CHANGE;
}

// The item at a collection's index (which counts from 1), as a new object.
template <typename Item, typename Record, typename Interface>
HRESULT ItemAt(const Definition& d, const std::vector<std::shared_ptr<Record>>& records, LONG index,
               Interface** item) {
    // The pointer is checked before the index, and cleared so that a refused index leaves null
    // behind.
    if (!item)
        return E_POINTER;
    *item = nullptr;
    // With two records the indexes 1 and 2 are accepted, 0 and 3 refused.
    if (index < 1 || index > static_cast<LONG>(records.size()))
        return E_INVALIDARG;
    *item = new Item(d, records[static_cast<size_t>(index - 1)]);
    // Asking twice for the same index gives two objects, both working on the same record.
    return S_OK;
}

// A new item at the end of a collection.
template <typename Item, typename Record, typename Interface>
Interface* Appended(const Definition& d, std::vector<std::shared_ptr<Record>>& records) {
    // The list holds shared pointers, so when it grows the records stay where they are and items
    // handed out earlier remain valid.
    records.push_back(std::make_shared<Record>());
    return new Item(d, records.back());
}

// Works on the definition's own list, so two collections taken from one definition show the same
// triggers.
class TriggerCollection : public Object<ITriggerCollection> {
  public:
    explicit TriggerCollection(Definition definition)
        : Object({&IID_ITriggerCollection}), d_(std::move(definition)) {}

    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        return Out(static_cast<LONG>(d_->triggers.size()), count);
    }
    HRESULT STDMETHODCALLTYPE get_Item(LONG index, ITrigger** trigger) override {
        return ItemAt<Trigger>(d_, d_->triggers, index, trigger);
    }
    HRESULT STDMETHODCALLTYPE Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) override {
        if (!trigger)
            return E_POINTER;
        *trigger = nullptr;
        // Tells two refusals apart: a real trigger type that has no XML element here gives
        // E_NOTIMPL, a number that is no trigger type gives E_INVALIDARG. Either way nothing has
        // been added yet.
        if (!TriggerElement(type))
            return IsTriggerType(type) ? E_NOTIMPL : E_INVALIDARG;
        *trigger = Appended<Trigger, TaskTriggerRecord, ITrigger>(d_, d_->triggers);
        // Appended makes a record with default values. The type is set afterwards, and the object
        // just handed out sees it because it shares that record.
        d_->triggers.back()->type = type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clear() override {
        // Trigger objects that callers still hold keep their records through their own shared
        // pointers.
        d_->triggers.clear();
        return S_OK;
    }
    NOT_RECORDED(get__NewEnum, IUnknown**)
    NOT_RECORDED(Remove, VARIANT)

  private:
    Definition d_;
};

// Only the author and the description reach the record; the other properties answer E_NOTIMPL.
class RegistrationInfo : public Object<IRegistrationInfo> {
  public:
    explicit RegistrationInfo(Definition definition)
        : Object({&IID_IRegistrationInfo}), d_(std::move(definition)) {}

    RECORDED_TEXT(Author, d_->author)
    RECORDED_TEXT(Description, d_->description)
    NOT_RECORDED(get_Version, BSTR*)
    NOT_RECORDED(put_Version, BSTR)
    NOT_RECORDED(get_Date, BSTR*)
    NOT_RECORDED(put_Date, BSTR)
    NOT_RECORDED(get_Documentation, BSTR*)
    NOT_RECORDED(put_Documentation, BSTR)
    NOT_RECORDED(get_XmlText, BSTR*)
    NOT_RECORDED(put_XmlText, BSTR)
    NOT_RECORDED(get_URI, BSTR*)
    NOT_RECORDED(put_URI, BSTR)
    NOT_RECORDED(get_SecurityDescriptor, VARIANT*)
    NOT_RECORDED(put_SecurityDescriptor, VARIANT)
    NOT_RECORDED(get_Source, BSTR*)
    NOT_RECORDED(put_Source, BSTR)

  private:
    Definition d_;
};

// The account a task runs under. The logon type put here does not survive registration, since
// RegisterTaskDefinition sets the one it is passed; the user or group is replaced only when a name
// is passed along.
class Principal : public Object<IPrincipal> {
  public:
    explicit Principal(Definition definition)
        : Object({&IID_IPrincipal}), d_(std::move(definition)) {}

    RECORDED_TEXT(Id, d_->principalId)
    RECORDED_TEXT(UserId, d_->userId)
    RECORDED_TEXT(GroupId, d_->groupId)
    HRESULT STDMETHODCALLTYPE get_LogonType(TASK_LOGON_TYPE* type) override {
        return Out(d_->logonType, type);
    }
    HRESULT STDMETHODCALLTYPE put_LogonType(TASK_LOGON_TYPE type) override {
        // The enumeration runs without gaps from TASK_LOGON_NONE (0) to
        // TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD (6), so two comparisons cover it.
        if (type < TASK_LOGON_NONE || type > TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD)
            return E_INVALIDARG;
        d_->logonType = type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RunLevel(TASK_RUNLEVEL_TYPE* level) override {
        return Out(d_->runLevel, level);
    }
    HRESULT STDMETHODCALLTYPE put_RunLevel(TASK_RUNLEVEL_TYPE level) override {
        // There are just these two levels; a refused one leaves the earlier level in place.
        if (level != TASK_RUNLEVEL_LUA && level != TASK_RUNLEVEL_HIGHEST)
            return E_INVALIDARG;
        d_->runLevel = level;
        return S_OK;
    }
    NOT_RECORDED(get_DisplayName, BSTR*)
    NOT_RECORDED(put_DisplayName, BSTR)

  private:
    Definition d_;
};

// Reached through TaskSettings, but it writes straight into the same definition record, so nothing
// has to be put back into the settings afterwards.
class IdleSettings : public Object<IIdleSettings> {
  public:
    explicit IdleSettings(Definition definition)
        : Object({&IID_IIdleSettings}), d_(std::move(definition)) {}

    RECORDED_FLAG(StopOnIdleEnd, d_->stopOnIdleEnd)
    NOT_RECORDED(get_IdleDuration, BSTR*)
    NOT_RECORDED(put_IdleDuration, BSTR)
    NOT_RECORDED(get_WaitTimeout, BSTR*)
    NOT_RECORDED(put_WaitTimeout, BSTR)
    NOT_RECORDED(get_RestartOnIdle, VARIANT_BOOL*)
    NOT_RECORDED(put_RestartOnIdle, VARIANT_BOOL)

  private:
    Definition d_;
};

// The settings part of a definition. Flags and texts are taken over as given, so an execution time
// limit is not checked for being a valid duration; only the instances policy has a range.
class TaskSettings : public Object<ITaskSettings> {
  public:
    explicit TaskSettings(Definition definition)
        : Object({&IID_ITaskSettings}), d_(std::move(definition)) {}

    RECORDED_FLAG(AllowHardTerminate, d_->allowHardTerminate)
    RECORDED_FLAG(DisallowStartIfOnBatteries, d_->disallowStartIfOnBatteries)
    RECORDED_FLAG(StopIfGoingOnBatteries, d_->stopIfGoingOnBatteries)
    RECORDED_TEXT(ExecutionTimeLimit, d_->executionTimeLimit)
    HRESULT STDMETHODCALLTYPE get_MultipleInstances(TASK_INSTANCES_POLICY* policy) override {
        return Out(d_->multipleInstances, policy);
    }
    HRESULT STDMETHODCALLTYPE put_MultipleInstances(TASK_INSTANCES_POLICY policy) override {
        // The policies run from 0 (parallel) to 3 (stop existing).
        if (policy < TASK_INSTANCES_PARALLEL || policy > TASK_INSTANCES_STOP_EXISTING)
            return E_INVALIDARG;
        d_->multipleInstances = policy;
        return S_OK;
    }
    // RegisteredTask answers its own get_Enabled from this setting, as read back from the task's
    // XML.
    RECORDED_FLAG(Enabled, d_->enabled)
    HRESULT STDMETHODCALLTYPE get_IdleSettings(IIdleSettings** settings) override {
        if (!settings)
            return E_POINTER;
        *settings = new IdleSettings(d_);
        return S_OK;
    }
    // A caller that sets one of these gets an error, instead of a setting that would silently be
    // missing from the XML.
    NOT_RECORDED(get_AllowDemandStart, VARIANT_BOOL*)
    NOT_RECORDED(put_AllowDemandStart, VARIANT_BOOL)
    NOT_RECORDED(get_RestartInterval, BSTR*)
    NOT_RECORDED(put_RestartInterval, BSTR)
    NOT_RECORDED(get_RestartCount, INT*)
    NOT_RECORDED(put_RestartCount, INT)
    NOT_RECORDED(get_StartWhenAvailable, VARIANT_BOOL*)
    NOT_RECORDED(put_StartWhenAvailable, VARIANT_BOOL)
    NOT_RECORDED(get_XmlText, BSTR*)
    NOT_RECORDED(put_XmlText, BSTR)
    NOT_RECORDED(get_RunOnlyIfNetworkAvailable, VARIANT_BOOL*)
    NOT_RECORDED(put_RunOnlyIfNetworkAvailable, VARIANT_BOOL)
    NOT_RECORDED(get_DeleteExpiredTaskAfter, BSTR*)
    NOT_RECORDED(put_DeleteExpiredTaskAfter, BSTR)
    NOT_RECORDED(get_Priority, INT*)
    NOT_RECORDED(put_Priority, INT)
    NOT_RECORDED(get_Compatibility, TASK_COMPATIBILITY*)
    NOT_RECORDED(put_Compatibility, TASK_COMPATIBILITY)
    NOT_RECORDED(get_Hidden, VARIANT_BOOL*)
    NOT_RECORDED(put_Hidden, VARIANT_BOOL)
    NOT_RECORDED(put_IdleSettings, IIdleSettings*)
    NOT_RECORDED(get_RunOnlyIfIdle, VARIANT_BOOL*)
    NOT_RECORDED(put_RunOnlyIfIdle, VARIANT_BOOL)
    NOT_RECORDED(get_WakeToRun, VARIANT_BOOL*)
    NOT_RECORDED(put_WakeToRun, VARIANT_BOOL)
    NOT_RECORDED(get_NetworkSettings, INetworkSettings**)
    NOT_RECORDED(put_NetworkSettings, INetworkSettings*)

  private:
    Definition d_;
};

// The exec action; the same object answers as IAction and IExecAction.
class ExecAction : public Object<IExecAction> {
  public:
    // Answers to two identifiers because ActionCollection hands it out as IAction, and a caller
    // then asks for IExecAction to reach the path and the arguments.
    ExecAction(Definition owner, std::shared_ptr<TaskExecRecord> action)
        : Object({&IID_IAction, &IID_IExecAction}), owner_(std::move(owner)),
          action_(std::move(action)) {}

    RECORDED_TEXT(Id, action_->id)
    HRESULT STDMETHODCALLTYPE get_Type(TASK_ACTION_TYPE* type) override {
        // Fixed, because Create accepts no other kind of action.
        return Out(TASK_ACTION_EXEC, type);
    }
    RECORDED_TEXT(Path, action_->path)
    RECORDED_TEXT(Arguments, action_->arguments)
    RECORDED_TEXT(WorkingDirectory, action_->workingDirectory)

  private:
    Definition owner_;
    std::shared_ptr<TaskExecRecord> action_;
};

// The definition's list of programs to start, shared in the same way as the triggers. At least one
// action must be in it before the definition can be registered.
class ActionCollection : public Object<IActionCollection> {
  public:
    explicit ActionCollection(Definition definition)
        : Object({&IID_IActionCollection}), d_(std::move(definition)) {}

    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        return Out(static_cast<LONG>(d_->actions.size()), count);
    }
    HRESULT STDMETHODCALLTYPE get_Item(LONG index, IAction** action) override {
        return ItemAt<ExecAction>(d_, d_->actions, index, action);
    }
    // Only programs are started by the tasks the bench sees.
    HRESULT STDMETHODCALLTYPE Create(TASK_ACTION_TYPE type, IAction** action) override {
        if (!action)
            return E_POINTER;
        *action = nullptr;
        // The three other action types of the scheduler are known but not carried out; any further
        // number is a wrong argument.
        if (type != TASK_ACTION_EXEC)
            return type == TASK_ACTION_COM_HANDLER || type == TASK_ACTION_SEND_EMAIL ||
                           type == TASK_ACTION_SHOW_MESSAGE
                       ? E_NOTIMPL
                       : E_INVALIDARG;
        *action = Appended<ExecAction, TaskExecRecord, IAction>(d_, d_->actions);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clear() override {
        // Until an action is added again, RegisterTaskDefinition refuses the definition with
        // kMissingNode.
        d_->actions.clear();
        return S_OK;
    }
    NOT_RECORDED(get__NewEnum, IUnknown**)
    NOT_RECORDED(get_XmlText, BSTR*)
    NOT_RECORDED(put_XmlText, BSTR)
    NOT_RECORDED(Remove, VARIANT)
    NOT_RECORDED(get_Context, BSTR*)
    NOT_RECORDED(put_Context, BSTR)

  private:
    Definition d_;
};

// The root object of a definition. Its parts are separate COM objects that share one record
// through d_, so a change made through any of them shows in the others and in the XML.
class TaskDefinition : public Object<ITaskDefinition> {
  public:
    explicit TaskDefinition(Definition definition)
        : Object({&IID_ITaskDefinition}), d_(std::move(definition)) {}

    // Valid only while this object lives; RegisterTaskDefinition copies the record before it
    // changes anything.
    const TaskDefinitionRecord& record() const { return *d_; }

    // The private identifier yields the class pointer itself, which is how RegisterTaskDefinition
    // gets from an ITaskDefinition to the record. A caller that uses it must not call Release on
    // the result. Other identifiers take the usual way.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object && IsEqualIID(iid, IID_RecordedDefinition)) {
            // Our own object, without a reference: it is only looked at.
            *object = this;
            return S_OK;
        }
        return Object::QueryInterface(iid, object);
    }
    // This and the getters below make a new object per call. They stay in step because none of
    // them holds values of its own.
    HRESULT STDMETHODCALLTYPE get_RegistrationInfo(IRegistrationInfo** info) override {
        return Made(new RegistrationInfo(d_), info);
    }
    HRESULT STDMETHODCALLTYPE get_Triggers(ITriggerCollection** triggers) override {
        return Made(new TriggerCollection(d_), triggers);
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ITaskSettings** settings) override {
        return Made(new TaskSettings(d_), settings);
    }
    HRESULT STDMETHODCALLTYPE get_Principal(IPrincipal** principal) override {
        return Made(new Principal(d_), principal);
    }
    HRESULT STDMETHODCALLTYPE get_Actions(IActionCollection** actions) override {
        return Made(new ActionCollection(d_), actions);
    }
    // Written from the record as it stands now, whether or not the task has been registered.
    HRESULT STDMETHODCALLTYPE get_XmlText(BSTR* xml) override {
        return CopyOut(TaskDefinitionXml(*d_), xml);
    }
    NOT_RECORDED(put_RegistrationInfo, IRegistrationInfo*)
    NOT_RECORDED(put_Triggers, ITriggerCollection*)
    NOT_RECORDED(put_Settings, ITaskSettings*)
    NOT_RECORDED(get_Data, BSTR*)
    NOT_RECORDED(put_Data, BSTR)
    NOT_RECORDED(put_Principal, IPrincipal*)
    NOT_RECORDED(put_Actions, IActionCollection*)
    NOT_RECORDED(put_XmlText, BSTR)

  private:
    // Passes the new object's first reference on to the caller. With no place to put it, Release
    // brings the count from 1 to 0 and the object deletes itself.
    template <typename T, typename I> static HRESULT Made(T* made, I** out) {
        if (!out) {
            made->Release();
            return E_POINTER;
        }
        *out = made;
        return S_OK;
    }

    Definition d_;
};

// A snapshot of a task: the name and the XML as they were when the object was made. A later
// registration or deletion of the task does not change it.
class RegisteredTask : public Object<IRegisteredTask> {
  public:
    RegisteredTask(std::wstring name, std::wstring xml)
        : Object({&IID_IRegisteredTask}), name_(std::move(name)), xml_(std::move(xml)) {}

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return CopyOut(name_, name); }
    // There is only the root folder, so a task named Sample has the path \Sample.
    HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override { return CopyOut(L"\\" + name_, path); }
    HRESULT STDMETHODCALLTYPE get_State(TASK_STATE* state) override {
        // A fixed answer that does not depend on the definition, since no task is run here.
        return Out(TASK_STATE_READY, state);
    }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override {
        // The flag is not held separately; it is read out of the XML on each call.
        TaskDefinitionRecord record;
        ParseTaskDefinitionXml(xml_, record);
        return OutBool(record.enabled, enabled);
    }
    // A definition read anew from the task, as Windows hands out a copy.
    HRESULT STDMETHODCALLTYPE get_Definition(ITaskDefinition** definition) override {
        if (!definition)
            return E_POINTER;
        // Changes to this definition stay in memory until it is registered again under the task's
        // name.
        auto record = std::make_shared<TaskDefinitionRecord>();
        ParseTaskDefinitionXml(xml_, *record);
        *definition = new TaskDefinition(record);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Xml(BSTR* xml) override { return CopyOut(xml_, xml); }
    NOT_RECORDED(put_Enabled, VARIANT_BOOL)
    NOT_RECORDED(Run, VARIANT, IRunningTask**)
    NOT_RECORDED(RunEx, VARIANT, LONG, LONG, BSTR, IRunningTask**)
    NOT_RECORDED(GetInstances, LONG, IRunningTaskCollection**)
    NOT_RECORDED(get_LastRunTime, DATE*)
    NOT_RECORDED(get_LastTaskResult, LONG*)
    NOT_RECORDED(get_NumberOfMissedRuns, LONG*)
    NOT_RECORDED(get_NextRunTime, DATE*)
    NOT_RECORDED(GetSecurityDescriptor, LONG, BSTR*)
    NOT_RECORDED(SetSecurityDescriptor, BSTR, LONG)
    NOT_RECORDED(Stop, LONG)
    NOT_RECORDED(GetRunTimes, const LPSYSTEMTIME, const LPSYSTEMTIME, DWORD*, LPSYSTEMTIME*)

  private:
    std::wstring name_;
    std::wstring xml_;
};

// A task's name as the folder is given it: "NAME" or "\NAME" in the root
// folder, the only one there is. Names a file can carry, and no other.
HRESULT TaskName(BSTR given, std::wstring& name) {
    // "\Sample" and "Sample" both give Sample. "\" leaves nothing and is a wrong argument; "\A\B"
    // becomes A\B and is refused for its folder.
    name = In(given);
    if (!name.empty() && name[0] == L'\\')
        name.erase(0, 1);
    if (name.empty())
        return E_INVALIDARG;
    // Only one leading backslash has been taken off, so any separator still there means a folder
    // below the root.
    if (name.find_first_of(L"\\/") != std::wstring::npos)
        return kNoSuchFolder;
    // The name becomes a file name: these characters are not allowed in one or, like the colon,
    // have a meaning of their own, and the two dot names stand for folders.
    if (name.find_first_of(L"<>:\"|?*") != std::wstring::npos || name == L"." || name == L"..")
        return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    return S_OK;
}

// A variant marked as a string may still hold a null pointer or an empty string; neither counts as
// a name or a password.
bool IsText(const VARIANT& value) {
    return V_VT(&value) == VT_BSTR && V_BSTR(&value) && SysStringLen(V_BSTR(&value)) > 0;
}

// Has no state of its own: the files in the scheduler's folder are the list of tasks. All folder
// objects, in this process or another, therefore work on the same tasks.
class TaskFolder : public Object<ITaskFolder> {
  public:
    TaskFolder() : Object({&IID_ITaskFolder}) {}

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return CopyOut(L"\\", name); }
    HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override { return CopyOut(L"\\", path); }
    HRESULT STDMETHODCALLTYPE GetTask(BSTR path, IRegisteredTask** task) override {
        if (!task)
            return E_POINTER;
        *task = nullptr;
        std::wstring name;
        HRESULT hr = TaskName(path, name);
        if (FAILED(hr))
            return hr;
        std::wstring xml;
        // A file that cannot be read is reported as a task that does not exist, whatever the
        // cause.
        if (!ReadTaskDefinitionFile(name, xml))
            return kNoSuchTask;
        *task = new RegisteredTask(name, xml);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteTask(BSTR given, LONG flags) override {
        std::wstring name;
        HRESULT hr = TaskName(given, name);
        if (FAILED(hr))
            return hr;
        // The flags are reserved, and nothing is deleted when one is set.
        if (flags != 0)
            return E_INVALIDARG;
        // Other causes, such as a denied access, are passed on as their own error.
        if (!DeleteFileW(TaskDefinitionPath(name).c_str()))
            return GetLastError() == ERROR_FILE_NOT_FOUND ? kNoSuchTask
                                                          : HRESULT_FROM_WIN32(GetLastError());
        return S_OK;
    }
    // Checks all arguments first, then merges the principal into a copy of the record, then
    // compares the flags with what is already on disk, and writes last. A refused call therefore
    // leaves the task's file as it was.
    HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR path, ITaskDefinition* definition,
                                                     LONG flags, VARIANT user, VARIANT password,
                                                     TASK_LOGON_TYPE logonType, VARIANT sddl,
                                                     IRegisteredTask** task) override {
        if (!task)
            return E_POINTER;
        *task = nullptr;
        std::wstring name;
        HRESULT hr = TaskName(path, name);
        if (FAILED(hr))
            return hr;
        // Only a TaskDefinition of this library answers the private identifier, which is what
        // makes the cast further down valid. The pointer carries no reference, so there is none to
        // release.
        void* own = nullptr;
        if (!definition || FAILED(definition->QueryInterface(IID_RecordedDefinition, &own)))
            return E_INVALIDARG;
        // Validate only is the exact value 1. Otherwise one of the bits TASK_CREATE (2) or
        // TASK_UPDATE (4) is enough, as TASK_CREATE_OR_UPDATE is 6 and serves as a mask; flags of
        // 0 are refused.
        const bool validateOnly = flags == TASK_VALIDATE_ONLY;
        if (!validateOnly && !(flags & TASK_CREATE_OR_UPDATE))
            return E_INVALIDARG;
        if (logonType < TASK_LOGON_NONE || logonType > TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD)
            return E_INVALIDARG;
        // The three variants may be left out or hold a string. VT_NULL is refused here, although
        // Connect accepts it.
        if (V_VT(&user) != VT_EMPTY && V_VT(&user) != VT_BSTR)
            return E_INVALIDARG;
        if (V_VT(&password) != VT_EMPTY && V_VT(&password) != VT_BSTR)
            return E_INVALIDARG;
        if (V_VT(&sddl) != VT_EMPTY && V_VT(&sddl) != VT_BSTR)
            return E_INVALIDARG;
        // A group's tasks run for its members: the group must be named.
        if (logonType == TASK_LOGON_GROUP && !IsText(user))
            return E_INVALIDARG;
        // These two logon types need a password to be given. It is only checked for presence and
        // does not enter the record or the XML.
        if ((logonType == TASK_LOGON_PASSWORD ||
             logonType == TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD) &&
            !IsText(password))
            return E_INVALIDARG;

        // A copy, so that the caller's definition keeps its own logon type and user. The copied
        // lists still point to the same trigger and action records, so changing one of those here
        // would change the caller's definition too.
        TaskDefinitionRecord record = static_cast<TaskDefinition*>(own)->record();
        if (record.actions.empty())
            return kMissingNode;
        // What the registration names for the principal wins over the definition's.
        record.logonType = logonType;
        // Without a name the user or group set in the definition stays.
        if (IsText(user)) {
            if (logonType == TASK_LOGON_GROUP) {
                record.groupId = In(V_BSTR(&user));
                // A group principal names no single user, so one set earlier in the definition
                // must not reach the XML.
                record.userId.clear();
            } else {
                record.userId = In(V_BSTR(&user));
            }
        }
        std::wstring existing;
        // An existing task needs TASK_UPDATE and a new one TASK_CREATE. With 2 alone an existing
        // task gives kTaskExists, with 4 alone a missing one gives kNoSuchTask, and 6 passes both
        // checks. Validation passes either way.
        const bool exists = ReadTaskDefinitionFile(name, existing);
        if (exists && !(flags & TASK_UPDATE) && !validateOnly)
            return kTaskExists;
        if (!exists && !(flags & TASK_CREATE) && !validateOnly)
            return kNoSuchTask;
        const std::wstring xml = TaskDefinitionXml(record);
        // Validation stops short of the file, yet still returns a task object with the XML that
        // would have been written.
        if (!validateOnly && !WriteTaskDefinitionFile(name, xml))
            return HRESULT_FROM_WIN32(GetLastError());
        *task = new RegisteredTask(name, xml);
        return S_OK;
    }
    NOT_RECORDED(GetFolder, BSTR, ITaskFolder**)
    NOT_RECORDED(GetFolders, LONG, ITaskFolderCollection**)
    NOT_RECORDED(CreateFolder, BSTR, VARIANT, ITaskFolder**)
    NOT_RECORDED(DeleteFolder, BSTR, LONG)
    NOT_RECORDED(GetTasks, LONG, IRegisteredTaskCollection**)
    NOT_RECORDED(RegisterTask, BSTR, BSTR, LONG, VARIANT, VARIANT, TASK_LOGON_TYPE, VARIANT,
                 IRegisteredTask**)
    NOT_RECORDED(GetSecurityDescriptor, LONG, BSTR*)
    NOT_RECORDED(SetSecurityDescriptor, BSTR, LONG)
};

// This computer only, as the caller.
bool IsLocal(const VARIANT& server) {
    // Left out, null and empty text all mean the default. Connect uses the same test for the user,
    // the domain and the password, where the default is the caller's own account.
    return V_VT(&server) == VT_EMPTY || V_VT(&server) == VT_NULL ||
           (V_VT(&server) == VT_BSTR && (!V_BSTR(&server) || SysStringLen(V_BSTR(&server)) == 0));
}

// The entry point for callers: Connect first, then GetFolder for the registered tasks or NewTask
// for an empty definition. Folders and definitions do not look at the connection again once they
// have been handed out.
class TaskService : public Object<ITaskService> {
  public:
    TaskService() : Object({&IID_ITaskService}) {}

    HRESULT STDMETHODCALLTYPE Connect(VARIANT server, VARIANT user, VARIANT domain,
                                      VARIANT password) override {
        // Tested first, so another computer gives the network error even when credentials are
        // passed as well.
        if (!IsLocal(server))
            return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
        if (!IsLocal(user) || !IsLocal(domain) || !IsLocal(password))
            return E_ACCESSDENIED;
        // Nothing sets this back: a later Connect that is refused leaves the service connected.
        connected_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Connected(VARIANT_BOOL* connected) override {
        return OutBool(connected_, connected);
    }
    HRESULT STDMETHODCALLTYPE get_HighestVersion(DWORD* version) override {
        // Answered without a connection, unlike GetFolder and NewTask.
        return Out(kHighestVersion, version);
    }
    HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** folder) override {
        if (!folder)
            return E_POINTER;
        *folder = nullptr;
        if (!connected_)
            return kNotConnected;
        // In turns a null path into empty text, so null has to be told apart afterwards: null is a
        // wrong argument, while an empty or any other path is a folder that does not exist.
        if (In(path) != L"\\")
            return path ? kNoSuchFolder : E_INVALIDARG;
        *folder = new TaskFolder();
        return S_OK;
    }
    // The new definition exists only in memory, with the record's default values, until a folder
    // registers it.
    HRESULT STDMETHODCALLTYPE NewTask(DWORD flags, ITaskDefinition** definition) override {
        if (!definition)
            return E_POINTER;
        *definition = nullptr;
        if (!connected_)
            return kNotConnected;
        if (flags != 0)
            return E_INVALIDARG;
        *definition = new TaskDefinition(std::make_shared<TaskDefinitionRecord>());
        return S_OK;
    }
    NOT_RECORDED(GetRunningTasks, LONG, IRunningTaskCollection**)
    NOT_RECORDED(get_TargetServer, BSTR*)
    NOT_RECORDED(get_ConnectedUser, BSTR*)
    NOT_RECORDED(get_ConnectedDomain, BSTR*)

  private:
    bool connected_ = false;
};

// Makes the TaskService that COM asks for. It is not built on Object, so it does not count in
// g_objects and does not by itself keep the library loaded.
class Factory : public IClassFactory {
  public:
    // Hands out the one factory without counting, as its lifetime does not depend on references.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory))
            return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // One factory for the library's whole life.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    // Never zero, so that no caller takes the factory for destroyed.
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // The service cannot become part of another object, whose IUnknown it would have to use.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The service starts with one reference and a successful query adds the caller's. Release
        // then leaves exactly that one, or deletes the service when the interface was refused.
        TaskService* service = new TaskService();
        const HRESULT hr = service->QueryInterface(iid, object);
        service->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

} // namespace

// COM finds this export by its name after loading the library. It leads to the factory, whose
// CreateInstance makes the service, and all other objects are reached from there.
extern "C" __declspec(dllexport) HRESULT WINAPI
    DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The library serves one class, so a registration under another class identifier fails here.
    if (!IsEqualCLSID(clsid, CLSID_TaskScheduler))
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, object);
}

// Kept loaded while any of its objects lives.
extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
    // A folder or a task still held counts as much as the service, because unloading would take
    // away the code its methods run in.
    return g_objects == 0 ? S_OK : S_FALSE;
}
