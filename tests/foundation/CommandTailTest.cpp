#include "appframe/CommandTail.h"

#include <gtest/gtest.h>

namespace {

struct TailCase {
    const wchar_t* commandLine;
    const wchar_t* tail;
};

TEST(CommandLineTail, CutsTheProgramTokenAndTheBlanksAfterIt) {
    const TailCase cases[] = {
        {L"Setup.exe", L""},
        {L"Setup.exe   ", L""},
        {L"Setup.exe /l*v log.txt", L"/l*v log.txt"},
        {L"\"C:\\My Kit\\Setup.exe\" /l*v log.txt", L"/l*v log.txt"},
        {L"\"C:\\My Kit\\Setup.exe\"", L""},
        // Quoting toggles inside the token; a blank between quotes does not end it.
        {L"C:\\My\" \"Kit\\Setup.exe x", L"x"},
        // Tabs and control characters after the token are skipped.
        {L"Setup.exe\t\x01 \"quoted arg\"  ", L"\"quoted arg\"  "},
        // A token cut by a control character outside quotes.
        {L"Setup.exe\x1fnext", L"next"},
        // An unclosed quote runs to the end of the line.
        {L"\"C:\\Kit\\Setup.exe x y", L""},
        {L"", L""},
    };
    for (const TailCase& c : cases)
        EXPECT_STREQ(c.tail, CommandLineTail(c.commandLine)) << "command line: " << c.commandLine;
}

TEST(CommandLineTail, PointsIntoTheGivenText) {
    const wchar_t* line = L"Setup.exe arg";
    EXPECT_EQ(line + 10, CommandLineTail(line));
}

} // namespace
