#include "logonstart/SchedulerConnection.h"

#include "logonstart/BstrArgument.h"
#include "logonstart/LogonStartTrace.h"

// Each message is "<LogonStart> ", the operation, " - " and the step's text.
const wchar_t kCreateServiceFailed[] =
    L"<LogonStart> %s - Failed to CoCreate an instance of the TaskService class: %x";

namespace {
const wchar_t kInitializeFailed[] = L"<LogonStart> %s - CoInitializeEx failed: %x";
const wchar_t kSecurityFailed[] = L"<LogonStart> %s - CoInitializeSecurity failed: %x";
const wchar_t kConnectFailed[] = L"<LogonStart> %s - ITaskService::Connect failed: %x";
const wchar_t kRootFolderFailed[] = L"<LogonStart> %s - Cannot get Root Folder pointer: %x";

const wchar_t kRootFolderPath[] = L"\\";

HRESULT Report(const wchar_t* message, const wchar_t* operation, HRESULT hr) {
    LogonStartTrace(message, operation, hr);
    return hr;
}
} // namespace

SchedulerConnection::~SchedulerConnection() {
    service_.reset();
    folder_.reset();
    if (uninitialize_)
        CoUninitialize();
}

HRESULT SchedulerConnection::Open(const wchar_t* operation) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE: COM was already set up on this thread by someone else, who also
    // owns its security and its uninitialisation.
    if (hr != S_FALSE) {
        if (FAILED(hr) && hr != RPC_E_CHANGED_MODE)
            return Report(kInitializeFailed, operation, hr);
        uninitialize_ = true;
        hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
        // Security is set once per process; every later request is too late
        // and goes on with what the first one set.
        if (FAILED(hr) && hr != RPC_E_TOO_LATE)
            return Report(kSecurityFailed, operation, hr);
    }

    hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                          service_.putVoid());
    if (FAILED(hr))
        return Report(kCreateServiceFailed, operation, hr);

    // Empty server, user, domain and password: this computer, as the caller.
    ScopedVariant empty;
    hr = service_->Connect(empty.get(), empty.get(), empty.get(), empty.get());
    if (FAILED(hr))
        return Report(kConnectFailed, operation, hr);

    hr = WithBstr(kRootFolderPath,
                  [this](BSTR path) { return service_->GetFolder(path, folder_.put()); });
    if (!folder_) {
        Report(kRootFolderFailed, operation, hr);
        // A service that claims success without a folder has still failed.
        return FAILED(hr) ? hr : E_POINTER;
    }
    return S_OK;
}
