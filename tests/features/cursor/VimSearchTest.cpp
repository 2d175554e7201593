#include "features/cursor/VimSearch.h"

#include <gtest/gtest.h>

using namespace tw::vim;

namespace {

const std::vector<ClosedRange> kMatches{{2, 5}, {10, 13}, {20, 23}};

TEST(VimSearchTest, StartIndexFollowsCaretAndDirection) {
    struct Row {
        Offset caret;
        bool upward;
        std::int64_t expected;
    };
    const Row rows[] = {
        {0, false, 0},  {2, false, 0},  {3, false, 1},
        {10, false, 1}, {21, false, 0}, // after the last match: back to the first
        {2, true, 0},   {10, true, 1},  {12, true, 1},
        {30, true, 2},  {0, true, 0}, // before the first match: the first, not the last
    };
    for (const auto &row : rows) {
        EXPECT_EQ(searchStartIndex(kMatches, row.caret, row.upward), row.expected)
            << "caret " << row.caret << (row.upward ? " up" : " down");
    }
    EXPECT_EQ(searchStartIndex({}, 5, false), 0);
    EXPECT_EQ(searchStartIndex({}, 5, true), 0);
}

TEST(VimSearchTest, StepsWrapInTheSearchDirection) {
    struct Row {
        std::int64_t selected;
        bool upward;
        bool forward; // next (true) or previous (false)
        std::int64_t expected;
    };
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
    EXPECT_EQ(*searchMatches(u"foo\nFoo fOO", u"FOO"), (std::vector<ClosedRange>{{0, 3}, {4, 7}, {8, 11}}));
    EXPECT_EQ(*searchMatches(u"a😀", u"."), (std::vector<ClosedRange>{{0, 1}, {1, 3}}));
    EXPECT_EQ(*searchMatches(u"abc", u"x"), std::vector<ClosedRange>{});
    EXPECT_FALSE(searchMatches(u"abc", u"(").has_value());
}

} // namespace
