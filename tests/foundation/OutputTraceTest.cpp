/*
 * Sends formatted messages through OutputTrace and reads them back with DebugCapture as whole
 * debug strings. Each capture is made before the calls it is to see, and each call must yield one
 * line with the fixed prefix in front. The last two tests cover a message far beyond the line
 * buffer and one that just fits.
 */
#include "setup/OutputTrace.h"

#include "tests/support/DebugCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputTrace, PutsThePrefixBeforeTheFormattedMessage) {
    DebugCapture capture;
    OutputTrace(L"Try to launch %s\n", L"C:\\Kit\\data\\409.msi");
    OutputTrace(L"Remove MSI-based package");
    OutputTrace(L"%s  (PID: %u)\n", L"FerroluxApp.exe", 4242u);
    ASSERT_EQ(3u, capture.lines().size());
    EXPECT_EQ(L"<FerroluxApp><MSIstarter> Try to launch C:\\Kit\\data\\409.msi\n",
              capture.lines()[0]);
    EXPECT_EQ(L"<FerroluxApp><MSIstarter> Remove MSI-based package", capture.lines()[1]);
    EXPECT_EQ(L"<FerroluxApp><MSIstarter> FerroluxApp.exe  (PID: 4242)\n", capture.lines()[2]);
}

TEST(OutputTrace, CutsALongLineToTheLineBufferAndTerminatesIt) {
    // The line ends at its 255th character; the next line is formed afresh.
    std::wstring path = L"C:\\" + std::wstring(400, L'x') + L"\\data\\409.msi";
    DebugCapture capture;
    OutputTrace(L"Try to launch %s\n", path.c_str());
    OutputTrace(L"Install new version\n");
    ASSERT_EQ(2u, capture.lines().size());
    const std::wstring& cut = capture.lines()[0];
    EXPECT_EQ(static_cast<size_t>(kTraceLineCapacity - 1), cut.size());
    EXPECT_EQ(L"<FerroluxApp><MSIstarter> Try to launch C:\\xxx", cut.substr(0, 46));
    EXPECT_EQ(L"<FerroluxApp><MSIstarter> Install new version\n", capture.lines()[1]);
}

TEST(OutputTrace, KeepsAMessageThatExactlyFills) {
    const std::wstring prefix = L"<FerroluxApp><MSIstarter> ";
    // The prefix is 26 characters, so with a capacity of 256 this makes 229: together 255, which
    // leaves one place for the terminating NUL. One character more would be cut.
    std::wstring fits(kTraceLineCapacity - 1 - prefix.size(), L'a');
    DebugCapture capture;
    OutputTrace(L"%s", fits.c_str());
    ASSERT_EQ(1u, capture.lines().size());
    EXPECT_EQ(prefix + fits, capture.lines()[0]);
}

} // namespace
