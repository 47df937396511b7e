// Launcher's floor on a system with the Task Scheduler: the two requests a
// start without arguments makes (a task of each of two names deleted), each on a
// worker thread of its own with a connection of its own, as the logon-startup
// module makes them, and nothing else. Built without the hardening.
#include <windows.h>

#include <taskschd.h>

namespace {

DWORD WINAPI DeleteTask(void* name) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    ITaskService* service = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ITaskService, reinterpret_cast<void**>(&service)))) {
        VARIANT empty;
        VariantInit(&empty);
        ITaskFolder* root = nullptr;
        BSTR rootPath = SysAllocString(L"\\");
        if (SUCCEEDED(service->Connect(empty, empty, empty, empty)) &&
            SUCCEEDED(service->GetFolder(rootPath, &root))) {
            BSTR task = SysAllocString(static_cast<const wchar_t*>(name));
            root->DeleteTask(task, 0);
            SysFreeString(task);
            root->Release();
        }
        SysFreeString(rootPath);
        service->Release();
    }
    CoUninitialize();
    return 0;
}

void OnItsOwnWorker(const wchar_t* name) {
    HANDLE worker = CreateThread(nullptr, 0, DeleteTask, const_cast<wchar_t*>(name), 0, nullptr);
    if (worker == nullptr)
        return;
    WaitForSingleObject(worker, INFINITE);
    CloseHandle(worker);
}

} // namespace

// Neither task exists, as on a machine where Launcher registered none.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    OnItsOwnWorker(L"Bench floor, first task");
    OnItsOwnWorker(L"Bench floor, second task");
    return 0;
}
