#include "features/cursor/VimRange.h"
#include "features/cursor/VimRegex.h"
#include "features/cursor/VimSubstitute.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tw::vim;

namespace {

struct CommandCase {
    const char *name;
    const char *text;
    Offset caret; // the selection is empty, at this UTF-16 offset
    const char *command;
    std::optional<TextRange> range;    // none: the command has no range
    std::optional<std::string> result; // none: nothing is written
};

void PrintTo(const CommandCase &c, std::ostream *os) {
    *os << c.name;
}

// Reads the command against a fresh editor and applies it the way the ":" line does.
struct Outcome {
    std::optional<TextRange> range;
    std::optional<std::string> result;
};
Outcome run(const std::u16string &text, Offset caret, const std::string &command) {
    const LineTable lines(text);
    const auto at = lines.position(caret);
    const auto parsed = parseCommand(toUtf16(command), {text, at, at});
    EXPECT_TRUE(parsed.has_value());
    Outcome outcome{parsed->range, std::nullopt};
    const auto &fields = parsed->fields;
    if (!parsed->range || !fields.pattern) {
        return outcome;
    }
    const auto replaced = substitute(text, *parsed->range, *fields.pattern, fields.replacement.value_or(u""),
                                     fields.flags.value_or(std::vector<VimFlag>{}));
    EXPECT_TRUE(replaced.has_value()) << replaced.error().message;
    if (replaced && *replaced) {
        outcome.result = toUtf8(**replaced);
    }
    return outcome;
}

class VimCommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(VimCommandTable, ReadsRangeAndSubstitutes) {
    const auto &c = GetParam();
    const auto outcome = run(toUtf16(c.text), c.caret, c.command);
    EXPECT_EQ(outcome.range, c.range);
    EXPECT_EQ(outcome.result, c.result);
}

using R = TextRange;
const std::nullopt_t none = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Engine, VimCommandTable,
    ::testing::Values(
        // Addresses and ranges.
        CommandCase{"NoAddressRunsFromCaretToLineEnd", "foo foo\nfoo", 1, "s/foo/X/", R{1, 7}, "foo X\nfoo"},
        CommandCase{"NoAddressKeepsLaterLines", "ab\nab", 2, "s/b/X/g", R{2, 2}, none},
        CommandCase{"DotIsTheCaretLine", "x\nx x\nx", 3, ".s/x/y/g", R{2, 5}, "x\ny y\nx"},
        CommandCase{"PercentIsTheWholeText", "a\nab\n", 0, "%s/a/b/g", R{0, 5}, "b\nbb\n"},
        CommandCase{"SingleLineNumberCountsFromZero", "x\nx\nx", 0, "1s/x/y/", R{2, 3}, "x\ny\nx"},
        CommandCase{"PairStopsAtStartOfSecondLine", "x\nx\nx\n", 0, "1,2s/x/y/g", R{2, 4}, "x\ny\nx\n"},
        CommandCase{"SemicolonPairAsComma", "x\nx\nx\n", 0, "0;2s/x/y/g", R{0, 4}, "y\ny\nx\n"},
        CommandCase{"BackwardPairIsFirstLineAlone", "x\nx\nx\n", 0, "2,1s/x/y/g", R{4, 5}, "x\nx\ny\n"},
        CommandCase{"PairToDollarRunsToTextEnd", "x\nx\nx", 0, "1,$s/x/y/g", R{2, 5}, "x\ny\ny"},
        CommandCase{"DotToDollarStartsAtCaretLine", "x\nx\nx", 2, ".,$s/x/y/g", R{2, 5}, "x\ny\ny"},
        CommandCase{"DollarAloneIsLastLine", "x\nx\nx", 0, "$s/x/y/", R{4, 5}, "x\nx\ny"},
        CommandCase{"PairEndingPastLastLineIsClamped", "x\nx\nx", 0, "1,3s/x/y/g", R{2, 5}, "x\ny\ny"},
        CommandCase{"LineAtLineCountHasNoRange", "x\nx\nx", 0, "3s/x/y/", none, none},
        CommandCase{"PairFarPastTextHasNoRange", "x\nx\nx", 0, "0,99s/x/y/g", none, none},
        CommandCase{"HugeNumberHasNoRange", "x", 0, "99999999999999999999s/x/y/", none, none},
        CommandCase{"MarkHasNoRange", "x\nx", 2, "'as/x/y/", none, none},
        CommandCase{"PatternAddressHasNoRange", "x\nx", 2, "/x/s/x/y/", none, none},
        CommandCase{"BackslashAddressHasNoRange", "x\nx", 2, "\\&s/x/y/", none, none},
        CommandCase{"UnreadableSecondAddressHasNoRange", "x\nx\nx", 0, "0,'bs/x/y/g", none, none},
        // Fields and flags.
        CommandCase{"WithoutGlobalOnlyFirstInRange", "aaa", 0, "%s/a/b/", R{0, 3}, "baa"},
        CommandCase{"EmptyPatternFieldSetsRangeOnly", "aaa", 0, "%s//b/g", R{0, 3}, none},
        CommandCase{"IgnoreCaseFlag", "aA", 0, "%s/A/x/gi", R{0, 2}, "xx"},
        CommandCase{"NoIgnoreCaseAndConfirmChangeNothing", "aA", 0, "%s/A/x/gIc", R{0, 2}, "ax"},
        CommandCase{"SubstituteWordIsNoCommand", "sub", 0, "substitute/a/b/", R{0, 3}, none},
        CommandCase{"SameTextIsNotWritten", "aa", 0, "%s/a/a/g", R{0, 2}, none},
        CommandCase{"NoMatchIsNotWritten", "aa", 0, "%s/b/c/", R{0, 2}, none},
        // Templates.
        CommandCase{"LiteralReplacementWithoutGlobal", "a a", 0, "%s/(a)/<$1>/", R{0, 3}, "<$1> a"},
        CommandCase{"TemplateWithGlobal", "a a", 0, "%s/(a)/<$1>/g", R{0, 3}, "<a> <a>"},
        CommandCase{"WholeMatchGroup", "aa b a", 0, "%s/a+/<$0>/g", R{0, 6}, "<aa> b <a>"},
        CommandCase{"MissingGroupInsertsNothing", "a", 0, "%s/(a)/[$5]/g", R{0, 1}, "[]"},
        CommandCase{"DigitsReadUpToGroupCount", "a", 0, "%s/(a)/$12/g", R{0, 1}, "a2"},
        CommandCase{"LoneDollarStays", "a", 0, "%s/a/$x$/g", R{0, 1}, "$x$"},
        CommandCase{"BackslashQuotes", "a", 0, "%s/(a)/\\$1\\\\/g", R{0, 1}, "$1\\"},
        CommandCase{"TrailingBackslashDropped", "a", 0, "%s/a/b\\/g", R{0, 1}, "b"},
        CommandCase{"UnmatchedGroupInsertsNothing", "b", 0, "%s/(a)?b/[$1]/g", R{0, 1}, "[]"},
        // Empty matches and anchors inside the range.
        CommandCase{"EmptyMatchesBetweenCharacters", "abc", 0, "%s/x*/-/g", R{0, 3}, "-a-b-c-"},
        CommandCase{"EmptyMatchAfterMatch", "baaac", 0, "%s/a*/-/g", R{0, 5}, "-b--c-"},
        CommandCase{"CaretAnchorsAtRangeStart", "a\nb", 0, "%s/^/# /g", R{0, 3}, "# a\nb"},
        CommandCase{"LineRangeAnchorsBothEnds", "ab\nab", 0, "1s/^a|b$/_/g", R{3, 5}, "ab\n__"},
        CommandCase{"MatchCannotLookPastRange", "ab\nab", 0, "0s/b(?=\\n)/X/", R{0, 2}, none},
        // Text outside the basic plane: offsets count UTF-16 units.
        CommandCase{"NonBmpGlobal", "a😀b😀", 0, "%s/😀/x/g", R{0, 6}, "axbx"},
        CommandCase{"NonBmpDotTakesWholeCharacter", "😀a", 0, "%s/./x/g", R{0, 3}, "xx"},
        CommandCase{"NonBmpEmptyMatchesStepOverPairs", "😀", 0, "%s/y*/-/g", R{0, 2}, "-😀-"},
        CommandCase{"NonBmpCaretOffset", "😀x😀x", 3, "s/x/y/", R{3, 6}, "😀x😀y"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VimRangeTest, FixedPatternsAreAsStored) {
    EXPECT_EQ(VimRange::pattern(false).size(), 64u);
    EXPECT_EQ(toUtf8(VimRange::pattern(true)),
              "(" + toUtf8(VimRange::pattern(false)) + ")?([,;](" + toUtf8(VimRange::pattern(false)) + "))?");
}

TEST(VimRangeTest, ParsesToLinesAndRanges) {
    const std::u16string text = u"ab\ncd\nef";
    const VimRange::Context at{text, {1, 1}, {2, 1}};
    struct Row {
        const char *command;
        std::optional<VimRange> expected;
    };
    const Row rows[] = {
        {"s/a/b/", VimRange::line(1, 1)},
        {".s", VimRange::line(1, 0)},
        {"%s", VimRange::range(VimRange::line(0, 0), VimRange::line(2, 2))},
        {"7", VimRange::line(7, 0)},
        {"0,2", VimRange::range(VimRange::line(0, 0), VimRange::line(2, 0))},
        {"2,0", VimRange::line(2, 0)},
        {"1,$", VimRange::range(VimRange::line(1, 0), VimRange::line(2, 2))},
        {"?x?", std::nullopt},
    };
    for (const auto &row : rows) {
        const auto parsed = VimRange::parse(toUtf16(row.command), at);
        ASSERT_TRUE(parsed.has_value()) << row.command;
        EXPECT_EQ(*parsed, row.expected) << row.command;
    }
    // Only line values can be measured; a range made of ranges has no offsets.
    const auto nested =
        VimRange::range(VimRange::range(VimRange::line(0, 0), VimRange::line(1, 0)), VimRange::line(2, 0));
    EXPECT_EQ(nested.textRange(text), std::nullopt);
}

TEST(VimSubstituteTest, ReadsFields) {
    struct Row {
        const char *command;
        VimSubstituteFields expected;
    };
    using F = VimFlag;
    const Row rows[] = {
        {"s/a", {u"a", {}, {}}},
        {"s/a/", {u"a", u"", {}}},
        {"1,2s/a/b/gig/extra", {u"a", u"b", std::vector{F::global, F::ignoreCase, F::global}}},
        {"%s/a/b/é c", {u"a", u"b", std::vector{F::confirm}}},
        {"%s//b/g", {}},
        {"s", {}},
        {"x/a/b", {}},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(parseSubstitute(toUtf16(row.command)), row.expected) << row.command;
    }
}

TEST(VimRegexTest, InvalidPatternIsAnError) {
    const auto compiled = VimRegex::compile(u"(", false);
    ASSERT_FALSE(compiled.has_value());
    EXPECT_EQ(compiled.error().kind, RegexError::Kind::invalidPattern);
    EXPECT_FALSE(substitute(u"a", {0, 1}, u"(", u"x", {}).has_value());
}

TEST(VimRegexTest, RangesOutsideTheTextAreClamped) {
    const auto regex = VimRegex::compile(u"a", false);
    ASSERT_TRUE(regex.has_value());
    EXPECT_EQ(*regex->findAll(u"aa", {1, 99}), (std::vector<ClosedRange>{{1, 2}}));
    EXPECT_EQ(*regex->findAll(u"aa", {5, 9}), std::vector<ClosedRange>{});
}

TEST(VimRegexTest, RunawayPatternStopsAtTimeLimit) {
    std::u16string text(5000, u'a');
    text += u"b";
    const auto regex = VimRegex::compile(u"(a+)+$", false, 20);
    ASSERT_TRUE(regex.has_value());
    const auto started = std::chrono::steady_clock::now();
    const auto found = regex->findAll(text, {0, static_cast<Offset>(text.size())});
    const auto replaced = regex->replace(text, {0, static_cast<Offset>(text.size())}, u"x", true);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind, RegexError::Kind::timedOut);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().kind, RegexError::Kind::timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(VimRegexTest, TemplateExpansion) {
    struct Row {
        const char *templ;
        int groups;
        const char *expected;
    };
    // Groups hold "G0", "G1", ...; group 2 did not take part.
    const Row rows[] = {
        {"$0-$1", 1, "G0-G1"}, {"$2", 1, ""},         {"$10", 1, "G10"},       {"$10", 10, "G10"},
        {"$11", 10, ""},       {"$2x", 3, "x"},       {"$", 1, "$"},           {"a$b", 1, "a$b"},
        {"\\$1", 1, "$1"},     {"\\\\$1", 1, "\\G1"}, {"\\n", 0, "n"},         {"x\\", 0, "x"},
        {"$$1", 1, "$G1"},     {"$123", 120, ""},     {"$1234", 200, "G1234"}, {"é$1", 1, "éG1"},
    };
    for (const auto &row : rows) {
        const ReplacementTemplate templ(toUtf16(row.templ), row.groups);
        std::u16string out;
        templ.expand(out, [](std::int32_t group) {
            return group == 2 ? std::u16string() : u"G" + toUtf16(std::to_string(group));
        });
        EXPECT_EQ(toUtf8(out), row.expected) << row.templ << " with " << row.groups << " groups";
    }
}

} // namespace
