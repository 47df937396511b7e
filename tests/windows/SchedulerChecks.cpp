// Launcher and Setup on the machine's own Task Scheduler: the logon task as
// the scheduler keeps it, read back, and Setup run by a task as the system
// account, as deployment engines run it.
#include "common/Scoped.h"
#include "tests/support/LegacyMachine.h"
#include "tests/support/NamedProcess.h"
#include "tests/support/PackageEngine.h"
#include "tests/support/WineTaskFolder.h"
#include "tests/windows/CheckMachine.h"
#include "tests/windows/Checks.h"

#include <sddl.h>
#include <taskschd.h>

#include <gtest/gtest.h>

namespace {

const wchar_t kLogonTask[] = L"Orvane Ferrolux";
const wchar_t kOlderTask[] = L"FerroluxApp";
const wchar_t kSetupTask[] = L"Ferrolux WindowsChecks Setup";
const wchar_t kAdministratorsSid[] = L"S-1-5-32-544";
constexpr DWORD kSetupTimeoutMs = 200000;
// The scheduler's "has not run yet" and "is running" results.
constexpr LONG kTaskHasNotRun = 0x00041303;
constexpr LONG kTaskRunning = 0x00041301;

// A null BSTR stands for an empty string, but std::wstring must not be built from a null pointer.
std::wstring Text(const ScopedBstr& text) {
    return text.get() ? text.get() : L"";
}

// What the scheduler keeps of a task, read back through its definition.
struct TaskReadBack {
    bool found = false;
    LONG triggers = 0;
    // The starting values here and below differ from what CheckLauncherRegistersLogonTask expects,
    // so a property that could not be read fails the check instead of passing by chance.
    TASK_TRIGGER_TYPE2 triggerType = TASK_TRIGGER_EVENT;
    LONG actions = 0;
    std::wstring path;
    std::wstring arguments;
    TASK_LOGON_TYPE logonType = TASK_LOGON_NONE;
    TASK_RUNLEVEL_TYPE runLevel = TASK_RUNLEVEL_LUA;
    std::wstring groupId;
};

// Each part is read on its own: a failure in the triggers still leaves the actions and the
// principal to be read, and the parts that failed keep their starting values.
TaskReadBack ReadTask(WineTaskFolder& tasks, const wchar_t* name) {
    TaskReadBack read;
    ScopedBstr path(SysAllocString((std::wstring(L"\\") + name).c_str()));
    ComPtr<IRegisteredTask> task;
    ComPtr<ITaskDefinition> definition;
    // A missing scheduler, a missing task and an unreadable definition all come back as found =
    // false.
    if (!tasks.root() || FAILED(tasks.root()->GetTask(path.get(), task.put())) ||
        FAILED(task->get_Definition(definition.put())))
        return read;
    read.found = true;
    ComPtr<ITriggerCollection> triggers;
    ComPtr<ITrigger> trigger;
    // The chain stops at an empty collection, leaving the count at 0 and the type untouched. The
    // scheduler's collections count from 1, so item 1 is the first.
    if (SUCCEEDED(definition->get_Triggers(triggers.put())) &&
        SUCCEEDED(triggers->get_Count(&read.triggers)) && read.triggers > 0 &&
        SUCCEEDED(triggers->get_Item(1, trigger.put())))
        trigger->get_Type(&read.triggerType);
    ComPtr<IActionCollection> actions;
    ComPtr<IAction> action;
    ComPtr<IExecAction> exec;
    // An action that starts no program has no IExecAction; the query then fails and path and
    // arguments stay empty, while the count is kept.
    if (SUCCEEDED(definition->get_Actions(actions.put())) &&
        SUCCEEDED(actions->get_Count(&read.actions)) && read.actions > 0 &&
        SUCCEEDED(actions->get_Item(1, action.put())) &&
        SUCCEEDED(action->QueryInterface(IID_IExecAction, exec.putVoid()))) {
        ScopedBstr program;
        ScopedBstr arguments;
        exec->get_Path(program.put());
        exec->get_Arguments(arguments.put());
        read.path = Text(program);
        read.arguments = Text(arguments);
    }
    ComPtr<IPrincipal> principal;
    if (SUCCEEDED(definition->get_Principal(principal.put()))) {
        principal->get_LogonType(&read.logonType);
        principal->get_RunLevel(&read.runLevel);
        ScopedBstr group;
        principal->get_GroupId(group.put());
        read.groupId = Text(group);
    }
    return read;
}

// The built-in Administrators group as the scheduler may name it: its SID,
// its name, or its name behind "BUILTIN\".
bool NamesAdministrators(const std::wstring& groupId) {
    // The SID is the same on every Windows, so this form needs no account lookup.
    if (groupId == kAdministratorsSid)
        return true;
    ScopedLocalMemory sid;
    PSID raw = nullptr;
    if (!ConvertStringSidToSidW(kAdministratorsSid, &raw))
        return false;
    // ConvertStringSidToSidW allocates the SID with LocalAlloc. The holder takes it over here, so
    // the early returns below free it, while raw stays usable for the lookup.
    sid.reset(raw);
    wchar_t name[256] = {};
    wchar_t domain[256] = {};
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    // The name is asked of the system because it depends on its language: a German Windows says
    // "Administratoren", and a comparison with the English word would fail there.
    if (!LookupAccountSidW(nullptr, raw, name, &nameLength, domain, &domainLength, &use))
        return false;
    return _wcsicmp(groupId.c_str(), name) == 0 ||
           _wcsicmp(groupId.c_str(), (std::wstring(domain) + L"\\" + name).c_str()) == 0;
}

// With empty arguments the command line is the quoted program alone, which the checks use to have
// the task removed. The caller quotes the arguments itself.
ProgramRun RunLauncher(const std::wstring& arguments) {
    ProgramRun run = RunProgram(Quoted(DistProgram(L"Launcher.exe")) +
                                (arguments.empty() ? L"" : L" " + arguments));
    EXPECT_TRUE(run.result.started) << "Launcher did not start, error " << run.result.error;
    EXPECT_FALSE(run.result.timedOut);
    EXPECT_EQ(0u, run.result.exitCode);
    return run;
}

// Registers a task that runs the program as the system account, without a
// trigger (it runs when asked).
void RegisterSystemTask(WineTaskFolder& tasks, const std::wstring& program,
                        const std::wstring& arguments) {
    // The assertions here return from this helper only, so the caller has to ask HasFailure before
    // it runs the task.
    ASSERT_TRUE(tasks.service() && tasks.root()) << "no Task Scheduler";
    ComPtr<ITaskDefinition> definition;
    ASSERT_EQ(S_OK, tasks.service()->NewTask(0, definition.put()));
    ComPtr<IActionCollection> actions;
    ComPtr<IAction> action;
    ComPtr<IExecAction> exec;
    ASSERT_EQ(S_OK, definition->get_Actions(actions.put()));
    ASSERT_EQ(S_OK, actions->Create(TASK_ACTION_EXEC, action.put()));
    // The general IAction has no program path; that belongs to the IExecAction of the same object.
    ASSERT_EQ(S_OK, action->QueryInterface(IID_IExecAction, exec.putVoid()));
    ScopedBstr path(SysAllocString(program.c_str()));
    ScopedBstr parameters(SysAllocString(arguments.c_str()));
    ASSERT_EQ(S_OK, exec->put_Path(path.get()));
    ASSERT_EQ(S_OK, exec->put_Arguments(parameters.get()));
    ComPtr<IPrincipal> principal;
    ASSERT_EQ(S_OK, definition->get_Principal(principal.put()));
    ASSERT_EQ(S_OK, principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST));

    ScopedBstr name(SysAllocString(kSetupTask));
    ScopedVariant system;
    // The type tag says which member of the variant counts, so it has to agree with bstrVal, set
    // next.
    system.get().vt = VT_BSTR;
    system.get().bstrVal = SysAllocString(L"SYSTEM");
    // An empty variant serves twice below: as the password, which a service account does not have,
    // and as the security descriptor, which is left to the default.
    ScopedVariant none;
    ComPtr<IRegisteredTask> registered;
    // TASK_CREATE_OR_UPDATE replaces a task of this name that an earlier run may have left.
    ASSERT_EQ(S_OK, tasks.root()->RegisterTaskDefinition(
                        name.get(), definition.get(), TASK_CREATE_OR_UPDATE, system.get(),
                        none.get(), TASK_LOGON_SERVICE_ACCOUNT, none.get(), registered.put()));
}

// Runs the task and waits for its end; its last result (the program's exit code).
LONG RunTaskToItsEnd(WineTaskFolder& tasks) {
    ScopedBstr path(SysAllocString((std::wstring(L"\\") + kSetupTask).c_str()));
    ComPtr<IRegisteredTask> task;
    ComPtr<IRunningTask> running;
    ScopedVariant none;
    // The -1 returned here is no success either, so the caller's comparison with 0 fails as well.
    if (FAILED(tasks.root()->GetTask(path.get(), task.put())) ||
        FAILED(task->Run(none.get(), running.put()))) {
        ADD_FAILURE() << "the task did not run";
        return -1;
    }
    LONG result = kTaskHasNotRun;
    // The time is counted in sleeps: 200000 ms make at most 400 looks at the task.
    for (DWORD waited = 0; waited < kSetupTimeoutMs; waited += 500) {
        Sleep(500);
        TASK_STATE state = TASK_STATE_UNKNOWN;
        task->get_State(&state);
        task->get_LastTaskResult(&result);
        // The ready state alone proves nothing, as a task just asked to run may still show it.
        // Ready with 0x00041303 means not yet started; ready with 0 means the program has run and
        // ended with 0.
        if (state == TASK_STATE_READY && result != kTaskHasNotRun && result != kTaskRunning)
            return result;
    }
    ADD_FAILURE() << "the task did not end within its time";
    return result;
}

} // namespace

void CheckLauncherRegistersLogonTask() {
    WineTaskFolder tasks({kLogonTask, kOlderTask});
    // The quoted path is the whole command line for Launcher. It is expected back unchanged,
    // quotes included, as the task's path, with no arguments split off.
    const std::wstring tray = Quoted(ProductFolder() + L"\\FerroluxApp.exe");
    RunLauncher(tray);
    const TaskReadBack task = ReadTask(tasks, kLogonTask);
    ASSERT_TRUE(task.found) << "no task \"Orvane Ferrolux\"";
    EXPECT_EQ(1, task.triggers);
    EXPECT_EQ(TASK_TRIGGER_LOGON, task.triggerType);
    EXPECT_EQ(1, task.actions);
    EXPECT_EQ(tray, task.path);
    EXPECT_EQ(L"", task.arguments);
    EXPECT_EQ(TASK_LOGON_GROUP, task.logonType);
    EXPECT_EQ(TASK_RUNLEVEL_HIGHEST, task.runLevel);
    EXPECT_TRUE(NamesAdministrators(task.groupId)) << Narrow(task.groupId);
    // An empty command line takes it away again.
    RunLauncher(L"");
    EXPECT_FALSE(tasks.HasTask(kLogonTask));
}

void CheckLauncherRemovesOldTask() {
    WineTaskFolder tasks({kLogonTask, kOlderTask});
    tasks.CreateDailyTask(kOlderTask);
    // Without this proof that the old task existed, its absence after Launcher's run would show
    // nothing.
    ASSERT_TRUE(tasks.HasTask(kOlderTask));
    RunLauncher(L"");
    EXPECT_FALSE(tasks.HasTask(kOlderTask));
    EXPECT_FALSE(tasks.HasTask(kLogonTask));
}

void CheckSetupAsSystem() {
    // Declared first so that its cleanup runs last, after the kit and the task folder are gone.
    ScriptInstalled machine;
    WineTaskFolder tasks({kSetupTask});
    machine.StartTray(machine.tray());
    KitFolder kit(L"2.1.0");
    RegisterSystemTask(tasks, kit.setup(), L"/qn");
    // Stops here if the sample machine, the kit or the task could not be made, since
    // RunTaskToItsEnd uses the scheduler's root folder without testing it.
    ASSERT_FALSE(testing::Test::HasFailure());

    EXPECT_EQ(0, RunTaskToItsEnd(tasks)) << "Setup's exit code as the task saw it";
    // The task's end is only Setup's end. Setup was started by the scheduler, so there is no
    // process id from which to find its engines; the new version's entry is awaited instead.
    EXPECT_TRUE(WaitForNewProduct(180000)) << "no installation of 2.1.0 ended";
    EXPECT_TRUE(machine.TrayEnded()) << "the tray program still runs";
    EXPECT_TRUE(machine.WhollyGone())
        << "the old version is not wholly gone: " << machine.Left(machine.tray());
    EXPECT_EQ(L"2.1.0", NewProductVersion());
}
