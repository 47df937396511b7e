/*
 * Checks that RunApplication calls InitInstance once, with the command line stripped of the
 * program's name, and ends with code 0 although InitInstance returned TRUE and left a message in
 * the queue.
 */
#include "appframe/WinApp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class RecordingApp : public CWinApp {
  public:
    BOOL InitInstance() override {
        ++calls;
        tail = m_lpCmdLine;
        // A message posted during start-up must not keep the loop alive.
        PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
        return TRUE;
    }
    int calls = 0;
    std::wstring tail;
};

TEST(RunApplication, CallsInitInstanceOnceWithTheTailAndEndsWithCodeZero) {
    RecordingApp app;
    // Constructing the object is enough to make it known; nothing has passed it on yet.
    EXPECT_EQ(&app, AppInstance());
    EXPECT_EQ(0, RunApplication(app, L"\"C:\\My Kit\\Setup.exe\"  /l*v \"log file.txt\""));
    EXPECT_EQ(1, app.calls);
    EXPECT_EQ(L"/l*v \"log file.txt\"", app.tail);
}

} // namespace
