#include "setup/RunHiddenAndWait.h"

#include "tests/support/DialogCloser.h"
#include "tests/support/ImportSlot.h"
#include "tests/support/ProgramRunner.h"
#include "tests/support/RecorderLog.h"
#include "tests/support/TempFolder.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

KIT_IMPORT_SLOT(WaitForSingleObject);
KIT_IMPORT_SLOT(ShellExecuteExW);
KIT_IMPORT_SLOT(CloseHandle);

namespace {

constexpr DWORD kNoEnd = 0;

// A virtual clock: each wait of the runner is one slice that ends as the test
// says, and at each slice a message tagged with the slice's number is posted
// to a window of this thread, whose procedure notes when it runs.
struct Clock {
    DWORD endsAtSlice = kNoEnd; // the slice in which the wait ends, or none
    DWORD endResult = WAIT_OBJECT_0;
    bool firstSliceLastsUntilEnd = false; // the first wait lasts until the real end
    std::vector<DWORD> timeouts;
    std::vector<HANDLE> handles;
    HANDLE process = nullptr; // a duplicate of the waited-for handle
    HWND window = nullptr;
    std::vector<std::pair<WPARAM, size_t>> dispatched; // tag, slices begun by then
    std::vector<size_t> translatedAt;                  // WM_CHAR seen, slices begun by then
    decltype(&::WaitForSingleObject) realWait = nullptr;
};
Clock g_clock;
// The thread under test; the runtime's own threads wait and close for real.
DWORD g_testThread;

DWORD WINAPI SliceWait(HANDLE handle, DWORD timeout) {
    if (GetCurrentThreadId() != g_testThread)
        return g_clock.realWait(handle, timeout);
    g_clock.timeouts.push_back(timeout);
    g_clock.handles.push_back(handle);
    const DWORD slice = static_cast<DWORD>(g_clock.timeouts.size());
    if (slice == 1)
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &g_clock.process, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
    PostMessageW(g_clock.window, WM_APP, slice, 0);
    // A key press, which only TranslateMessage turns into a character message.
    if (slice == 2)
        PostMessageW(g_clock.window, WM_KEYDOWN, 'A', 0x001E0001);
    if (slice == 1 && g_clock.firstSliceLastsUntilEnd)
        return g_clock.realWait(handle, 30000);
    return slice == g_clock.endsAtSlice ? g_clock.endResult : WAIT_TIMEOUT;
}

LRESULT CALLBACK NotingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP)
        g_clock.dispatched.emplace_back(wParam, g_clock.timeouts.size());
    if (message == WM_CHAR)
        g_clock.translatedAt.push_back(g_clock.timeouts.size());
    return DefWindowProcW(window, message, wParam, lParam);
}

std::vector<HANDLE> g_closed;
decltype(&::CloseHandle) g_realClose;
BOOL WINAPI NotingClose(HANDLE handle) {
    if (GetCurrentThreadId() == g_testThread)
        g_closed.push_back(handle);
    return g_realClose(handle);
}

// What the runner handed to the shell, and the process handle it got back.
SHELLEXECUTEINFOW g_launch;
HANDLE g_launched;
int g_launches;
decltype(&::ShellExecuteExW) g_realShellExecute;
BOOL WINAPI NotingShellExecute(SHELLEXECUTEINFOW* info) {
    ++g_launches;
    g_launch = *info;
    BOOL ok = g_realShellExecute(info);
    g_launched = info->hProcess;
    return ok;
}
BOOL WINAPI ShellWithoutProcess(SHELLEXECUTEINFOW* info) {
    ++g_launches;
    info->hProcess = nullptr;
    info->hInstApp = reinterpret_cast<HINSTANCE>(33);
    return TRUE;
}

class RunHiddenAndWaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_clock = Clock{};
        g_clock.realWait = *KIT_SLOT(WaitForSingleObject);
        g_realClose = *KIT_SLOT(CloseHandle);
        g_testThread = GetCurrentThreadId();
        g_closed.clear();
        g_launch = SHELLEXECUTEINFOW{};
        g_launched = nullptr;
        g_launches = 0;
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = NotingProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"KitNotingWindow";
        RegisterClassW(&windowClass);
        window_ = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, windowClass.hInstance, nullptr);
        ASSERT_NE(nullptr, window_);
        g_clock.window = window_;
        // Posted before the call: it must wait for the first slice to pass.
        PostMessageW(window_, WM_APP, 0, 0);
    }

    void TearDown() override {
        if (g_clock.process != nullptr) {
            TerminateProcess(g_clock.process, 7);
            CloseHandle(g_clock.process);
        }
        DestroyWindow(window_);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // Runs the never-ending tray stand-in through the runner on the clock.
    int RunStandIn() {
        ImportSwap wait(KIT_SLOT(WaitForSingleObject), SliceWait);
        ImportSwap close(KIT_SLOT(CloseHandle), NotingClose);
        const std::wstring standIn = TestProgram(L"TrayStandIn.exe");
        return RunHiddenAndWait(folder_.path().c_str(), standIn.c_str(), L"");
    }

    // Tags of the slice messages still queued, in order.
    std::vector<WPARAM> QueuedTags() {
        std::vector<WPARAM> tags;
        MSG msg;
        while (PeekMessageW(&msg, window_, WM_APP, WM_APP, PM_REMOVE))
            tags.push_back(msg.wParam);
        return tags;
    }

    bool StillRunning() const { return WaitForSingleObject(g_clock.process, 0) == WAIT_TIMEOUT; }

    TempFolder folder_;
    HWND window_ = nullptr;
};

struct SliceCase {
    const char* what;
    DWORD endsAtSlice;
    DWORD endResult;
    int result;
    size_t slices;   // waits made
    bool terminated; // the process was ended by the runner
};

TEST_F(RunHiddenAndWaitTest, WaitsInSlicesDispatchingBetweenThemAndTerminatesAtTheEnd) {
    const SliceCase cases[] = {
        {"ends in the first slice", 1, WAIT_OBJECT_0, 1, 1, false},
        {"ends in the second slice", 2, WAIT_OBJECT_0, 1, 2, false},
        {"ends after about 30 seconds", 300, WAIT_OBJECT_0, 1, 300, false},
        {"ends in the slice before the last", 600, WAIT_OBJECT_0, 1, 600, false},
        {"ends in the last slice", 601, WAIT_OBJECT_0, 0, 601, true},
        {"never ends", kNoEnd, WAIT_OBJECT_0, 0, 601, true},
        {"first wait fails", 1, WAIT_FAILED, 1, 1, false},
        {"a later wait fails", 5, WAIT_FAILED, 1, 5, false},
    };
    for (const SliceCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown(); // each case starts afresh
        SetUp();
        g_clock.endsAtSlice = c.endsAtSlice;
        g_clock.endResult = c.endResult;

        EXPECT_EQ(c.result, RunStandIn());

        ASSERT_EQ(c.slices, g_clock.timeouts.size());
        EXPECT_TRUE(std::all_of(g_clock.timeouts.begin(), g_clock.timeouts.end(),
                                [](DWORD t) { return t == 100; }));
        EXPECT_TRUE(std::all_of(g_clock.handles.begin(), g_clock.handles.end(),
                                [](HANDLE h) { return h == g_clock.handles[0]; }));
        // Between slices every queued message is dispatched, the one posted
        // before the call included; none before the first slice or after the last.
        std::vector<std::pair<WPARAM, size_t>> between;
        for (size_t slice = 1; slice < c.slices; ++slice) {
            if (slice == 1)
                between.emplace_back(0, 1);
            between.emplace_back(slice, slice);
        }
        EXPECT_EQ(between, g_clock.dispatched);
        const std::vector<WPARAM> left =
            c.slices == 1 ? std::vector<WPARAM>{0, 1} : std::vector<WPARAM>{c.slices};
        EXPECT_EQ(left, QueuedTags());
        // Messages are translated before they are dispatched.
        const std::vector<size_t> translated =
            c.slices > 2 ? std::vector<size_t>{2} : std::vector<size_t>{};
        EXPECT_EQ(translated, g_clock.translatedAt);

        ASSERT_NE(nullptr, g_clock.process);
        if (c.terminated) {
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_clock.process, 5000));
            DWORD exitCode = 99;
            GetExitCodeProcess(g_clock.process, &exitCode);
            EXPECT_EQ(0u, exitCode);
        } else {
            EXPECT_TRUE(StillRunning());
        }
        EXPECT_EQ(1, std::count(g_closed.begin(), g_closed.end(), g_clock.handles[0]))
            << "the process handle is closed once";
    }
}

TEST_F(RunHiddenAndWaitTest, StartsTheProgramHiddenInTheGivenFolderWithTheParameters) {
    RecorderLog recorder;
    const std::wstring program = TestProgram(L"Recorder.exe");
    const wchar_t parameters[] = L"/fv \"C:\\My Kit\\data\\409.msi\" /qn";
    int result = 0;
    {
        ImportSwap launch(KIT_SLOT(ShellExecuteExW), NotingShellExecute);
        g_realShellExecute = launch.original();
        ImportSwap wait(KIT_SLOT(WaitForSingleObject), SliceWait);
        ImportSwap close(KIT_SLOT(CloseHandle), NotingClose);
        g_clock.firstSliceLastsUntilEnd = true; // the program ends within the first slice
        result = RunHiddenAndWait(folder_.path().c_str(), program.c_str(), parameters);
    }
    EXPECT_EQ(1, result);
    EXPECT_EQ((std::vector<RecordedRun>{{parameters, folder_.path()}}), recorder.WaitForRuns(1));

    // The launch record: zero but for the fields the runner sets.
    EXPECT_EQ(sizeof(SHELLEXECUTEINFOW), g_launch.cbSize);
    EXPECT_EQ(static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS), g_launch.fMask);
    EXPECT_EQ(nullptr, g_launch.hwnd);
    EXPECT_EQ(SW_HIDE, g_launch.nShow);
    EXPECT_EQ(nullptr, g_launch.hInstApp);
    EXPECT_EQ(nullptr, g_launch.lpIDList);
    EXPECT_EQ(nullptr, g_launch.lpClass);
    EXPECT_EQ(nullptr, g_launch.hkeyClass);
    EXPECT_EQ(0u, g_launch.dwHotKey);
    EXPECT_EQ(nullptr, g_launch.hIcon);
    EXPECT_EQ(nullptr, g_launch.hProcess);
    EXPECT_STREQ(L"open", g_launch.lpVerb);
    EXPECT_STREQ(program.c_str(), g_launch.lpFile);
    EXPECT_STREQ(parameters, g_launch.lpParameters);
    EXPECT_STREQ(folder_.path().c_str(), g_launch.lpDirectory);

    // Ended in the first slice: no message was taken from the queue.
    EXPECT_EQ(1u, g_clock.timeouts.size());
    EXPECT_TRUE(g_clock.dispatched.empty());
    EXPECT_EQ((std::vector<WPARAM>{0, 1}), QueuedTags());
    ASSERT_NE(nullptr, g_launched);
    EXPECT_EQ(1, std::count(g_closed.begin(), g_closed.end(), g_launched));
    DWORD exitCode = 99;
    GetExitCodeProcess(g_clock.process, &exitCode);
    EXPECT_EQ(0u, exitCode) << "the recorder ended by itself";
}

TEST_F(RunHiddenAndWaitTest, AProgramThatCannotBeOpenedGivesOneWithoutWaiting) {
    const std::wstring missing = folder_ / L"missing.exe";
    // The shell reports the missing file in a box of its own (whose modal
    // loop dispatches messages; the runner's waits do not start).
    DialogCloser closer;
    ImportSwap wait(KIT_SLOT(WaitForSingleObject), SliceWait);
    EXPECT_EQ(1, RunHiddenAndWait(folder_.path().c_str(), missing.c_str(), L"/x"));
    EXPECT_TRUE(g_clock.timeouts.empty());
}

TEST_F(RunHiddenAndWaitTest, AnActionWithoutAProcessGivesOneWithoutWaiting) {
    ImportSwap launch(KIT_SLOT(ShellExecuteExW), ShellWithoutProcess);
    ImportSwap wait(KIT_SLOT(WaitForSingleObject), SliceWait);
    EXPECT_EQ(1, RunHiddenAndWait(L"C:\\", L"document.txt", L""));
    EXPECT_EQ(1, g_launches);
    EXPECT_TRUE(g_clock.timeouts.empty());
}

} // namespace
