#include "logonstart/LogonStart.h"

#include "common/Scoped.h"
#include "logonstart/IsSupportedOs.h"
#include "logonstart/LogonStartOperations.h"
#include "logonstart/LogonStartRequest.h"
#include "logonstart/LogonStartTrace.h"
#include "logonstart/QueryWorker.h"
#include "logonstart/RegisterWorker.h"
#include "logonstart/RemoveWorker.h"

LogonStartRequest g_logonStartRequest = {};

namespace {
constexpr int kRefused = -1;

// The messages of a refused request, per operation.
struct Refusals {
    const wchar_t* invalidParameter;
    const wchar_t* unsupportedOs;
    const wchar_t* busy;
};

const Refusals kEnableRefusals = {
    L"<LogonStart> EnableLogonStartup - Parameter is invalided",
    L"<LogonStart> EnableLogonStartup - The function is unsupported for this OS",
    L"<LogonStart> EnableLogonStartup - The module is busy in handling other request",
};
const Refusals kDisableRefusals = {
    L"<LogonStart> DisableLogonStartup - Parameter is invalided",
    L"<LogonStart> DisableLogonStartup - The function is unsupported for this OS",
    L"<LogonStart> DisableLogonStartup - The module is busy in handling other request",
};
const Refusals kQueryRefusals = {
    L"<LogonStart> IsLogonStartupEnabled - Parameter is invalided",
    L"<LogonStart> IsLogonStartupEnabled - The function is unsupported for this OS",
    L"<LogonStart> IsLogonStartupEnabled( - The module is busy in handling other request",
};

const wchar_t kWorkerNotStarted[] = L"<LogonStart> %s - CreateThread failed: %x";

// Handle of the thread carrying the request in progress; null while idle.
// Between claiming the slot and starting the thread it holds a stand-in.
void* volatile g_worker = nullptr;
void* const kClaimed = INVALID_HANDLE_VALUE;

// The module's one-request-at-a-time slot, held for one request and freed
// when the request is over.
class WorkerSlot {
  public:
    WorkerSlot() = default;
    ~WorkerSlot() {
        if (claimed_)
            InterlockedExchangePointer(&g_worker, nullptr);
    }
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;

    // False when another request holds the slot.
    bool Claim() {
        claimed_ = InterlockedCompareExchangePointer(&g_worker, kClaimed, nullptr) == nullptr;
        return claimed_;
    }
    void Hold(HANDLE thread) { InterlockedExchangePointer(&g_worker, thread); }

  private:
    bool claimed_ = false;
};

// The request gate: arguments, then the system, then the slot. A refusal
// leaves one message and touches nothing.
bool Admit(bool argumentsGiven, const Refusals& refusals, WorkerSlot& slot) {
    if (!argumentsGiven) {
        LogonStartTrace(refusals.invalidParameter);
        return false;
    }
    if (!IsSupportedOs()) {
        LogonStartTrace(refusals.unsupportedOs);
        return false;
    }
    if (!slot.Claim()) {
        LogonStartTrace(refusals.busy);
        return false;
    }
    return true;
}

struct WorkerOutcome {
    bool ran;
    // The worker's exit code; when it did not run, why the thread could not start.
    int result;
};

// Runs worker on a new thread and waits for it to end. The request fields
// are written already.
WorkerOutcome RunWorker(LPTHREAD_START_ROUTINE worker, const wchar_t* operation, WorkerSlot& slot) {
    ScopedHandle thread(CreateThread(nullptr, 0, worker, nullptr, 0, nullptr));
    if (!thread) {
        const DWORD error = GetLastError();
        const HRESULT hr = error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
        LogonStartTrace(kWorkerNotStarted, operation, hr);
        return {false, hr};
    }
    slot.Hold(thread.get());
    WaitForSingleObject(thread.get(), INFINITE);
    DWORD exitCode = 0;
    GetExitCodeThread(thread.get(), &exitCode);
    return {true, static_cast<int>(exitCode)};
}
} // namespace

int EnableLogonStartup(const wchar_t* taskName, const wchar_t* taskAuthor,
                       const wchar_t* taskDescription, const wchar_t* executablePath,
                       int allowParallel) {
    WorkerSlot slot;
    if (!Admit(taskName && executablePath, kEnableRefusals, slot))
        return kRefused;
    g_logonStartRequest.taskName = taskName;
    g_logonStartRequest.taskAuthor = taskAuthor;
    g_logonStartRequest.taskDescription = taskDescription;
    g_logonStartRequest.executablePath = executablePath;
    g_logonStartRequest.allowParallel = allowParallel;
    return RunWorker(RegisterWorker, kEnableOperation, slot).result;
}

int DisableLogonStartup(const wchar_t* taskName) {
    WorkerSlot slot;
    if (!Admit(taskName != nullptr, kDisableRefusals, slot))
        return kRefused;
    g_logonStartRequest.taskName = taskName;
    return RunWorker(RemoveWorker, kDisableOperation, slot).result;
}

int IsLogonStartupEnabled(const wchar_t* taskName) {
    WorkerSlot slot;
    if (!Admit(taskName != nullptr, kQueryRefusals, slot))
        return 0;
    g_logonStartRequest.taskName = taskName;
    const WorkerOutcome outcome = RunWorker(QueryWorker, kQueryOperation, slot);
    return outcome.ran ? outcome.result : 0;
}
