#include "setup/RunHiddenAndWait.h"

#include "common/Scoped.h"

#include <shellapi.h>

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(SHELLEXECUTEINFOW) == 60, "launch record as the 32-bit shell expects it");
#endif

namespace {

const wchar_t kOpenVerb[] = L"open";

// 600 slices of 100 ms after the first one: a little over a minute in all.
constexpr int kWaitSlices = 600;
constexpr DWORD kSliceMs = 100;

// Lets the caller's windows run while it is blocked here.
void DispatchQueuedMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool WaitSlice(HANDLE process) {
    return WaitForSingleObject(process, kSliceMs) != WAIT_TIMEOUT;
}

} // namespace

int RunHiddenAndWait(const wchar_t* directory, const wchar_t* file, const wchar_t* parameters) {
    SHELLEXECUTEINFOW launch{};
    launch.cbSize = sizeof(launch);
    launch.fMask = SEE_MASK_NOCLOSEPROCESS;
    launch.lpVerb = kOpenVerb;
    launch.lpFile = file;
    launch.lpParameters = parameters;
    launch.lpDirectory = directory;
    launch.nShow = SW_HIDE;
    if (!ShellExecuteExW(&launch))
        return 1;
    // The shell may complete the action without a process of its own.
    if (launch.hProcess == nullptr)
        return 1;
    ScopedHandle process(launch.hProcess);

    // A failed wait ends the waiting like the end of the process does.
    int slices = kWaitSlices;
    bool ended = WaitSlice(process.get());
    while (!ended && slices != 0) {
        DispatchQueuedMessages();
        --slices;
        ended = WaitSlice(process.get());
    }
    // An end noticed only in the last slice counts as running out of time.
    if (slices == 0)
        TerminateProcess(process.get(), 0);
    return slices != 0 ? 1 : 0;
}
