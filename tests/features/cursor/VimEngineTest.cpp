/*
 * Checks the vim engine below the stores: reading a ":" command into an address range and
 * substitute fields, matching and replacing through the regex wrapper, the window of matches kept
 * for previews and searches, and replacement templates. The table test runs each command through
 * run, which parses at the caret's line position and substitutes. It then repeats both steps over
 * the same text held as a ChunkedText and requires the same range and new text. Other tests set
 * fast paths against a plain reference: findText against std::u16string_view::find, plain patterns
 * against the same pattern inside a group, and held text against one string.
 */
#include "features/cursor/VimMatchWindow.h"
#include "features/cursor/VimRange.h"
#include "features/cursor/VimRegex.h"
#include "features/cursor/VimSubstitute.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

using namespace tw::vim;

namespace {

// One row of the table. With range none the command reads to no range and nothing is substituted.
// With result none nothing is written, either because the text would not change or because the
// engine failed with error.
struct CommandCase {
    const char *name;
    const char *text;
    Offset caret; // the selection is empty, at this UTF-16 offset
    const char *command;
    std::optional<TextRange> range;    // none: the command has no range
    std::optional<std::string> result; // none: nothing is written
    // The substitution fails with this error (and writes nothing).
    std::optional<RegexError::Kind> error = std::nullopt;
};

// gtest prints test parameters through PrintTo, and printing only the row's name keeps failure
// messages short.
void PrintTo(const CommandCase &c, std::ostream *os) {
    *os << c.name;
}

// Reads the command against a fresh editor and applies it the way the ":" line does.
struct Outcome {
    std::optional<TextRange> range;
    std::optional<std::string> result;
    std::optional<RegexError::Kind> error;
};
Outcome run(const std::u16string &text, Offset caret, const std::string &command) {
    const LineTable lines(text);
    const auto at = lines.position(caret);
    // The context holds the text and an empty selection at the caret's line position, so a command
    // without an address starts at the caret.
    const auto parsed = parseCommand(toUtf16(command), {text, at, at});
    EXPECT_TRUE(parsed.has_value());
    Outcome outcome{parsed->range, std::nullopt, std::nullopt};
    const auto &fields = parsed->fields;
    // Without a range, or with an empty pattern field, the command only sets a range (the
    // EmptyPatternFieldSetsRangeOnly row), so nothing is substituted.
    if (!parsed->range || !fields.pattern) {
        return outcome;
    }
    // A missing replacement field counts as empty and missing flags as none. The result is an
    // error, an empty optional when the text would not change, or the new text.
    const auto replaced = substitute(text, *parsed->range, *fields.pattern, fields.replacement.value_or(u""),
                                     fields.flags.value_or(std::vector<VimFlag>{}));
    if (!replaced) {
        outcome.error = replaced.error().kind;
    } else if (*replaced) {
        outcome.result = toUtf8(**replaced);
    }
    // The same command over the text as the editor holds it, read from its blocks: the same range
    // and the same new text.
    const tw::ChunkedText held = tw::ChunkedText::fromUtf16(text);
    const LineTable heldLines(held);
    // This time the context has no text of its own and reads lines from the held text's table,
    // which must yield the same range on its own.
    const auto heldParsed = parseCommand(toUtf16(command), {{}, at, at, &heldLines});
    EXPECT_TRUE(heldParsed.has_value());
    EXPECT_EQ(heldParsed->range, parsed->range);
    const auto heldReplaced =
        substitute(held, *parsed->range, *fields.pattern, fields.replacement.value_or(u""),
                   fields.flags.value_or(std::vector<VimFlag>{}));
    // Both passes must agree on failing, then on whether anything changes, then on the new text.
    EXPECT_EQ(heldReplaced.has_value(), replaced.has_value());
    if (heldReplaced && replaced) {
        EXPECT_EQ(heldReplaced->has_value(), replaced->has_value());
        if (*heldReplaced && *replaced) {
            EXPECT_EQ((*heldReplaced)->utf8(), toUtf8(**replaced));
        }
    }
    return outcome;
}

class VimCommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(VimCommandTable, ReadsRangeAndSubstitutes) {
    const auto &c = GetParam();
    const auto outcome = run(toUtf16(c.text), c.caret, c.command);
    EXPECT_EQ(outcome.range, c.range);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.error, c.error);
}

using R = TextRange;
const std::nullopt_t none = std::nullopt;

// Worked rows: with the caret at 1 in "foo foo\nfoo" and no address, the range is 1..7, so the
// "foo" at 0 lies outside it and only the second becomes X. Line numbers count from zero, so "1s"
// in "x\nx\nx" is 2..3. In that three-line text "1,3" is clamped to 2..5, but "0,99" and a lone
// "3" read to no range. The last argument names each instance after its row.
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
        CommandCase{"NonBmpCaretOffset", "😀x😀x", 3, "s/x/y/", R{3, 6}, "😀x😀y"},
        // The engine runs out of stack at the "X": an error, not the end of the matches, so the
        // second "a" is not silently left while the first is replaced.
        CommandCase{"EngineErrorWritesNothing", "aXa", 0, "%s/a|()++/b/g", R{0, 3}, none,
                    RegexError::Kind::failed},
        CommandCase{"EngineErrorWithoutGlobal", "Xa", 0, "%s/a|()++/b/", R{0, 2}, none,
                    RegexError::Kind::failed}),
    [](const auto &info) { return std::string(info.param.name); });

// pattern(false) is a single address, 64 UTF-16 units long. pattern(true) is built from it as an
// optional first address followed by an optional comma or semicolon and a second address.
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
    // Flags are read one letter at a time, in order and with repeats, up to the next slash; other
    // characters are passed over, so "é c" gives confirm. An empty pattern field, a bare s or
    // another command letter gives no fields at all.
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
    // An unclosed group fails to compile as invalidPattern, and substitute passes that failure on
    // instead of returning a text.
    const auto compiled = VimRegex::compile(u"(", false);
    ASSERT_FALSE(compiled.has_value());
    EXPECT_EQ(compiled.error().kind, RegexError::Kind::invalidPattern);
    EXPECT_FALSE(substitute(u"a", {0, 1}, u"(", u"x", {}).has_value());
}

// Every match forEachMatch passes on, until it is told to stop or the engine fails.
struct Passed {
    std::vector<ClosedRange> matches;
    tw::Result<void, RegexError> result;
};
Passed passed(const VimRegex &regex, std::u16string_view text, TextRange range, std::size_t upTo = SIZE_MAX,
              std::stop_token stop = {}) {
    Passed out;
    out.result = regex.forEachMatch(
        text, range,
        [&](ClosedRange m) {
            out.matches.push_back(m);
            // Returning false once upTo matches are collected asks forEachMatch to stop.
            return out.matches.size() < upTo;
        },
        std::move(stop));
    return out;
}

TEST(VimRegexTest, RangesOutsideTheTextAreClampedAndTheCallerMayStop) {
    const auto regex = VimRegex::compile(u"a", false);
    ASSERT_TRUE(regex.has_value());
    // A range running past the text is cut at its end, so only the second "a" is found, and a
    // range starting past the end finds nothing. Stopping from the callback is not an error.
    EXPECT_EQ(passed(*regex, u"aa", {1, 99}).matches, (std::vector<ClosedRange>{{1, 2}}));
    EXPECT_EQ(passed(*regex, u"aa", {5, 9}).matches, std::vector<ClosedRange>{});
    const auto first = passed(*regex, u"aaa", {0, 3}, 1);
    EXPECT_TRUE(first.result.has_value());
    EXPECT_EQ(first.matches, (std::vector<ClosedRange>{{0, 1}}));
}

TEST(VimRegexTest, RunawayPatternStopsAtTimeLimit) {
    std::u16string text(5000, u'a');
    text += u"b";
    // With a limit of 20, the backtracking over 5000 "a" and a final "b" gives up, and
    // forEachMatch and replace both report timedOut.
    const auto regex = VimRegex::compile(u"(a+)+$", false, 20);
    ASSERT_TRUE(regex.has_value());
    const auto found = passed(*regex, text, {0, static_cast<Offset>(text.size())});
    const auto replaced = regex->replace(text, {0, static_cast<Offset>(text.size())}, u"x", true);
    ASSERT_FALSE(found.result.has_value());
    EXPECT_EQ(found.result.error().kind, RegexError::Kind::timedOut);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().kind, RegexError::Kind::timedOut);
}

TEST(VimRegexTest, EngineErrorIsNotTheEndOfTheMatches) {
    const auto regex = VimRegex::compile(u"a|()++", false);
    ASSERT_TRUE(regex.has_value());
    const auto found = passed(*regex, u"aXa", {0, 3});
    EXPECT_EQ(found.matches, (std::vector<ClosedRange>{{0, 1}})); // the one before the "X"
    ASSERT_FALSE(found.result.has_value());
    // After the matches found before the failure have been passed on, the result is failed, and
    // its message carries the engine's own error name.
    EXPECT_EQ(found.result.error().kind, RegexError::Kind::failed);
    EXPECT_NE(found.result.error().message.find("U_REGEX_STACK_OVERFLOW"), std::string::npos);
}

TEST(VimRegexTest, AStopRequestEndsALongMatchPromptly) {
    // Without the request this backtracks until the time limit (about two seconds).
    std::u16string text(5000, u'a');
    text += u"b";
    const auto regex = VimRegex::compile(u"(a+)+$", false);
    ASSERT_TRUE(regex.has_value());
    std::stop_source stop;
    // The stop may land before or during the match; either way the result must be stopped rather
    // than timedOut.
    std::thread requester([&] { stop.request_stop(); });
    const auto found =
        passed(*regex, text, {0, static_cast<Offset>(text.size())}, SIZE_MAX, stop.get_token());
    requester.join();
    ASSERT_FALSE(found.result.has_value());
    EXPECT_EQ(found.result.error().kind, RegexError::Kind::stopped);
}

// The word-at-a-time search against the plain one, at every start and across word boundaries.
TEST(VimTextTest, SearchesAndLineStartsAgreeWithAPlainScan) {
    std::u16string text;
    for (int i = 0; i < 300; ++i) {
        // (i * 7 + i / 5) % 6 picks from six units in an irregular order, newlines included, so
        // needles are found at varied offsets.
        text.push_back(u"ab\n\u00e9\u0a0a\u000a"[(i * 7 + i / 5) % 6]);
    }
    const std::u16string needles[] = {u"a", u"\n", u"\u0a0a", u"ab", u"b\n\u00e9", u"\u00e9\u00e9", u"zz"};
    for (const auto &needle : needles) {
        // Starts run to one past the end, where find returns npos, so findText must agree there
        // too.
        for (std::size_t from = 0; from <= text.size() + 1; ++from) {
            ASSERT_EQ(findText(text, needle, from), std::u16string_view(text).find(needle, from))
                << "needle of " << needle.size() << " from " << from;
        }
    }
    const LineTable lines(text);
    Offset line = 0;
    // An offset's line is the number of newlines before it, so the newline itself stays on its
    // line and the next offset starts the next one. The table ends with one more line than there
    // are newlines.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        ASSERT_EQ(lines.position(static_cast<Offset>(i)).line, line) << i;
        if (i < text.size() && text[i] == u'\n') {
            ++line;
        }
    }
    EXPECT_EQ(lines.lineCount(), line + 1);
}

// A pattern of plain text is searched for without the engine; the same pattern in a group goes
// through the engine. Both must find and replace the same.
TEST(VimRegexTest, PlainTextPatternsMatchAsTheEngineDoes) {
    const char *texts[] = {"",        "a",       "aaaa", "abab aba\nbaba", "x = a;\ny = aa; // aaa",
                           "é😀é😀 éé", "a\r\na\n"};
    const char *patterns[] = {"a", "aa", "ab", "aba", "a;", " ", "\n", "é", "😀", "é😀", "= a", "zz"};
    const char *replacements[] = {"", "x", "$0$0", "<$1>", "\\$", "aa"};
    for (const char *text8 : texts) {
        const auto text = toUtf16(text8);
        const auto size = static_cast<Offset>(text.size());
        // The ranges are the whole text, a start inside it, an end before the last unit, a short
        // middle, and one wholly past the end.
        const TextRange ranges[] = {{0, size}, {1, size}, {0, size - 1}, {2, 4}, {size, size + 3}};
        for (const char *pattern8 : patterns) {
            const auto pattern = toUtf16(pattern8);
            const auto plain = VimRegex::compile(pattern, false);
            const auto engine = VimRegex::compile(u"(?:" + pattern + u")", false);
            ASSERT_TRUE(plain.has_value() && engine.has_value());
            for (const auto range : ranges) {
                const auto where = ::testing::Message() << "\"" << pattern8 << "\" in \"" << text8 << "\" "
                                                        << range.lower << ".." << range.upper;
                // Compared for all matches and for the first alone, then for every replacement
                // with and without global.
                EXPECT_EQ(passed(*plain, text, range).matches, passed(*engine, text, range).matches) << where;
                EXPECT_EQ(passed(*plain, text, range, 1).matches, passed(*engine, text, range, 1).matches)
                    << where;
                for (const char *replacement8 : replacements) {
                    const auto replacement = toUtf16(replacement8);
                    for (const bool global : {false, true}) {
                        const auto a = plain->replace(text, range, replacement, global);
                        const auto b = engine->replace(text, range, replacement, global);
                        ASSERT_TRUE(a.has_value() && b.has_value()) << where;
                        EXPECT_EQ(*a, *b) << where << " with \"" << replacement8 << "\" global " << global;
                    }
                }
            }
        }
    }
}

// A text of several blocks, searched and substituted in its blocks, gives what the same text as one
// UTF-16 string gives: matches that run across two blocks, characters of two and four bytes, ranges
// that start and end inside blocks, and the preview's window of matches.
TEST(VimRegexTest, HeldTextMatchesAndSubstitutesAsOneString) {
    std::string text8;
    // Every seventh line holds characters of two and four UTF-8 bytes, and the loop runs until the
    // text passes five blocks, so matches and ranges cross block borders.
    for (int i = 0; text8.size() < 5 * tw::ChunkedText::kMaxBlock; ++i)
        text8 += i % 7 ? "abab aba\n" : "é😀é😀 ab\n";
    const auto text = toUtf16(text8);
    const tw::ChunkedText held(text8);
    ASSERT_GT(held.blockCount(), 3u);
    const auto size = static_cast<Offset>(text.size());
    // The ranges are the whole text, a start and end inside blocks, a span of 20000 units from a
    // third of the way in, and an empty range at the end.
    const TextRange ranges[] = {{0, size}, {5, size - 7}, {size / 3, size / 3 + 20000}, {size, size}};
    for (const char *pattern8 : {"aba", "a", "\n", "é😀", "😀 ab\nab", "b a", "zz", "ab+a"}) {
        const auto regex = VimRegex::compile(toUtf16(pattern8), false);
        ASSERT_TRUE(regex.has_value());
        for (const auto range : ranges) {
            const auto where = ::testing::Message()
                               << "\"" << pattern8 << "\" " << range.lower << ".." << range.upper;
            std::vector<ClosedRange> inHeld;
            ASSERT_TRUE(regex->forEachMatch(held, range, [&](ClosedRange m) {
                inHeld.push_back(m);
                return true;
            }));
            EXPECT_EQ(inHeld, passed(*regex, text, range).matches) << where;
            // The preview's window, anchored at match 0 and keeping 16, must be the same for held
            // text and for the string.
            const auto window = findWindow(*regex, held, range, MatchAnchor::at(0), 16);
            const auto expected = findWindow(*regex, text, range, MatchAnchor::at(0), 16);
            ASSERT_TRUE(window && expected);
            EXPECT_EQ(*window, *expected) << where;
            for (const bool global : {false, true}) {
                // Replacing held text yields a ChunkedText, compared through utf16(), and both
                // sides must agree on whether anything changed.
                const auto a = regex->replace(held, range, u"<$0>", global);
                const auto b = regex->replace(text, range, u"<$0>", global);
                ASSERT_TRUE(a && b) << where;
                ASSERT_EQ(a->has_value(), b->has_value()) << where;
                if (*a)
                    EXPECT_TRUE((*a)->utf16() == **b) << where << " global " << global;
            }
        }
    }
}

// Matches start at 2, 10 and 20 of this text.
const std::u16string kThree = u"..foo.....foo.......foo";

TEST(VimMatchWindowTest, AnchorsFollowCaretAndDirection) {
    const auto regex = VimRegex::compile(u"foo", false);
    ASSERT_TRUE(regex.has_value());
    struct Row {
        MatchAnchor anchor;
        std::int64_t expected;
    };
    using A = MatchAnchor;
    // With matches at 2, 10 and 20: firstAtOrAfter(3) skips the match at 2 and takes index 1,
    // lastAtOrBefore(12) takes the match at 10, and at(7), beyond the three matches, gives index
    // 0.
    const Row rows[] = {
        {A::firstAtOrAfter(0), 0},
        {A::firstAtOrAfter(2), 0},
        {A::firstAtOrAfter(3), 1},
        {A::firstAtOrAfter(10), 1},
        {A::firstAtOrAfter(21), 0}, // after the last match: back to the first
        {A::lastAtOrBefore(2), 0},
        {A::lastAtOrBefore(10), 1},
        {A::lastAtOrBefore(12), 1},
        {A::lastAtOrBefore(30), 2},
        {A::lastAtOrBefore(0), 0}, // before the first match: the first, not the last
        {A::at(2), 2},
        {A::at(7), 0},
    };
    for (const auto &row : rows) {
        const auto window = findWindow(*regex, kThree, {0, 23}, row.anchor);
        ASSERT_TRUE(window.has_value());
        EXPECT_EQ(window->anchor, row.expected)
            << static_cast<int>(row.anchor.kind) << " at " << row.anchor.value;
        EXPECT_EQ(window->count, 3);
        EXPECT_EQ(window->matches, (std::vector<ClosedRange>{{2, 5}, {10, 13}, {20, 23}}));
    }
    // A pattern with no match yields an empty window equal to the default one, not an error.
    const auto none = findWindow(*regex, u"bar", {0, 3}, A::firstAtOrAfter(1));
    EXPECT_EQ(*none, MatchWindow{});
}

TEST(VimMatchWindowTest, KeepsAWindowAroundTheAnchorAndCountsTheRest) {
    // "x" at every even offset of 40 units: match i is (2i, 2i + 1), 20 in all.
    std::u16string text;
    for (int i = 0; i < 20; ++i) {
        text += u"x.";
    }
    const auto regex = VimRegex::compile(u"x", false);
    ASSERT_TRUE(regex.has_value());
    auto match = [](std::int64_t i) { return ClosedRange{2 * i, 2 * i + 1}; };
    struct Row {
        MatchAnchor anchor;
        std::int64_t anchorIndex;
        std::int64_t first; // the window holds matches first .. first + 5
    };
    // firstAtOrAfter(21) finds the x at 22, index 11, and keeps 8 to 13. at(19), the last match,
    // keeps 16 to 19, only four. firstAtOrAfter(39) finds nothing after the x at 38 and wraps to
    // index 0.
    const Row rows[] = {
        {MatchAnchor::firstAtOrAfter(21), 11, 8}, // three before, the anchor and two after
        {MatchAnchor::lastAtOrBefore(21), 10, 8}, // known one match late: two before it
        {MatchAnchor::at(1), 1, 0},
        {MatchAnchor::at(19), 19, 16},           // at the end: fewer after, so fewer kept
        {MatchAnchor::firstAtOrAfter(39), 0, 0}, // wraps round to the first match: read again from the start
    };
    for (const auto &row : rows) {
        const auto window = findWindow(*regex, text, {0, 40}, row.anchor, 6);
        ASSERT_TRUE(window.has_value());
        EXPECT_EQ(window->count, 20);
        EXPECT_EQ(window->anchor, row.anchorIndex);
        EXPECT_EQ(window->first, row.first);
        ASSERT_TRUE(window->holds(row.anchorIndex));
        EXPECT_EQ(window->at(row.anchorIndex), match(row.anchorIndex));
        EXPECT_LE(window->matches.size(), 6u);
        for (std::size_t k = 0; k < window->matches.size(); ++k) {
            EXPECT_EQ(window->matches[k], match(window->first + static_cast<std::int64_t>(k)));
        }
    }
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
        // A number after $ is read with as many digits as the group count has. With 1 group, "$10"
        // is group 1 then "0"; with 10 groups it is group 10, and "$11" names a group past the
        // count and inserts nothing. With 200 groups, "$1234" is group 123 then "4". A backslash
        // quotes the next unit, so "\\n" gives "n", and a $ with no digit after it stays.
        const ReplacementTemplate templ(toUtf16(row.templ), row.groups);
        std::u16string out;
        templ.expand(out, [](std::int32_t group) {
            return group == 2 ? std::u16string() : u"G" + toUtf16(std::to_string(group));
        });
        EXPECT_EQ(toUtf8(out), row.expected) << row.templ << " with " << row.groups << " groups";
    }
}

} // namespace
