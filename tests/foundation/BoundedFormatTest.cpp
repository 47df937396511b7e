/*
 * Checks that FormatBounded reports whether the whole text fitted and leaves a terminated, cut
 * text when it did not.
 */
#include "common/BoundedFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(FormatBounded, TellsWhetherTheWholeTextFitted) {
    const struct {
        const wchar_t* value;
        const wchar_t* text;
        bool fitted;
    } cases[] = {
        {L"", L"[]", true},
        {L"abc", L"[abc]", true}, // fills the buffer with its terminator
        {L"abcd", L"[abcd", false},
        {L"abcdefgh", L"[abcd", false},
    };
    for (const auto& c : cases) {
        wchar_t buffer[6];
        // A non-zero fill, so the terminator must come from the call: "[abcd" takes five of the
        // six characters and NUL the last.
        std::fill(buffer, buffer + 6, L'#');
        EXPECT_EQ(c.fitted, FormatBounded(buffer, 6, L"[%s]", c.value)) << c.value;
        EXPECT_EQ(std::wstring(c.text), buffer) << c.value;
    }
}

} // namespace
