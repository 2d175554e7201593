/*
 * Checks the cursor search helpers: how the selected-match index steps and wraps among three
 * matches in each direction, and which matches, counts and failures searchMatches reports for a
 * case-insensitive search over the whole text.
 */
#include "features/cursor/VimSearch.h"

#include <gtest/gtest.h>

using namespace tw::vim;

namespace {

TEST(VimSearchTest, StepsWrapInTheSearchDirection) {
    struct Row {
        std::int64_t selected;
        bool upward;
        bool forward; // next (true) or previous (false)
        std::int64_t expected;
    };
    // Upward rows mirror the downward ones: "next" from 1 goes to 0 and from 0 wraps to 2, while
    // "previous" from 2 wraps to 0.
    const Row rows[] = {
        {0, false, true, 1}, {2, false, true, 0}, {0, false, false, 2}, {1, false, false, 0},
        {1, true, true, 0},  {0, true, true, 2},  {2, true, false, 0},  {0, true, false, 1},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(searchStepIndex(row.selected, 3, row.upward, row.forward), row.expected)
            << row.selected << (row.upward ? " up" : " down") << (row.forward ? " next" : " pre");
    }
}

TEST(VimSearchTest, FindsCaseInsensitivelyOverTheWholeText) {
    const auto from = MatchAnchor::firstAtOrAfter(0);
    EXPECT_EQ(searchMatches(u"foo\nFoo fOO", u"FOO", from)->matches,
              (std::vector<ClosedRange>{{0, 3}, {4, 7}, {8, 11}}));
    // The dot takes the whole emoji, so that match spans two UTF-16 units, from 1 to 3.
    EXPECT_EQ(searchMatches(u"a😀", u".", from)->matches, (std::vector<ClosedRange>{{0, 1}, {1, 3}}));
    EXPECT_EQ(searchMatches(u"abc", u"x", from)->count, 0);
    EXPECT_FALSE(searchMatches(u"abc", u"(", from).has_value());
}

} // namespace
