#include "features/texttools/RegexMatch.h"

#include <gtest/gtest.h>

using namespace tw::regextester;

namespace {

TEST(RegexMatch, FindsAllMatchesInUtf16Units) {
    struct {
        std::string pattern;
        std::string text;
        std::int64_t count;
        std::vector<Span> spans;
    } cases[] = {
        // anchors refer to the whole text, not to each line
        {"^Line:|lines|characters$",
         "Line: 124 Col: 123\n34 lines\n23 characters",
         3,
         {{0, 5}, {22, 5}, {31, 10}}},
        {"^lines", "Line: 1\nlines", 0, {}},
        {"b", "ABC", 0, {}},
        // characters of two UTF-16 units before a match shift it by two units
        {"x", "\U0001F600x\U0001F600x", 2, {{2, 1}, {5, 1}}},
        {"\U0001F600$", "a\U0001F600", 1, {{1, 2}}},
        // characters of two and three UTF-8 bytes are one unit each, inside a match and around it
        {"\u00efv.", "na\u00efve caf\u00e9", 1, {{2, 3}}},
        {"\u00e9|\U0001F600|\u2014", "\u00e9\U0001F600\u2014\u00e9", 4, {{0, 1}, {1, 2}, {3, 1}, {4, 1}}},
        // a dot does not cross a line break
        {"a.b", "a\nb a-b", 1, {{4, 3}}},
        // empty matches count but highlight nothing
        {"x*", "ab", 3, {}},
    };
    for (const auto &c : cases) {
        auto found = findMatches(c.pattern, c.text);
        ASSERT_TRUE(found.has_value()) << c.pattern;
        EXPECT_EQ(found->count, c.count) << c.pattern;
        EXPECT_EQ(found->spans, c.spans) << c.pattern;
    }
}

TEST(RegexMatch, ReportsBadPatterns) {
    for (const char *pattern : {"(", "[a-", "a{2,1}", "*"})
        EXPECT_EQ(findMatches(pattern, "abc").error().kind, RegexError::invalidPattern) << pattern;
}

TEST(RegexMatch, StopsARunawayPatternAtItsTimeLimit) {
    const std::string text = std::string(40, 'a') + "!";
    const auto started = std::chrono::steady_clock::now();
    auto found = findMatches("(a+)+$", text, std::chrono::milliseconds(50));
    EXPECT_EQ(found.error().kind, RegexError::timedOut);
    // Generous bound: the point is that the search ends, not how precisely.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST(RegexMatch, StopsAHugeNumberOfCheapMatchesAtTheLimit) {
    const std::string text(20'000'000, 'a');
    auto found = findMatches("a", text, std::chrono::milliseconds(1));
    EXPECT_EQ(found.error().kind, RegexError::timedOut);
}

TEST(RegexMatch, AnEngineErrorPartWayIsAFailureNotTheMatchesSoFar) {
    // ICU runs out of its own stack at the "X", after the first "a" has matched. The time limit is
    // out of reach so that a slow machine still sees the engine's error, not the limit.
    auto found = findMatches("a|()++", "aXa", std::chrono::hours(1));
    ASSERT_FALSE(found.has_value()) << found->count << " matches";
    EXPECT_EQ(found.error(), (RegexFailure{RegexError::engineError, "U_REGEX_STACK_OVERFLOW"}));
    EXPECT_EQ(describe(found.error()), "The search stopped with an error: U_REGEX_STACK_OVERFLOW");
}

TEST(RegexMatch, StopsWhenAsked) {
    std::stop_source stop;
    stop.request_stop();
    auto found = findMatches("a", std::string(100'000, 'a'), std::chrono::seconds(10), stop.get_token());
    EXPECT_EQ(found.error().kind, RegexError::stopped);
}

} // namespace
