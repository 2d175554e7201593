/*
 * Drives the text convert and regex tester features through TestStore, which sends actions to each
 * feature's reduce, receives the actions its effects send back and checks the state each one
 * leaves. Text convert turns an input into counts and an output, and recomputes the output on each
 * option change. It sets aside the work of an older input once a newer one arrives, and it does
 * not make codes past kMaxOutputSize, giving instead the size they would have. The regex tester
 * highlights matches and marks bad patterns and searches that end early as errors, never as
 * partial results. It also stops a slow search when the text changes, and both tools log their
 * screen view.
 */
#include "features/texttools/RegexTesterFeature.h"
#include "features/texttools/TextConvertFeature.h"

#include "features/xcoderuntime/LogTail.h"
#include "testing/Fakes.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

#include <optional>

using tw::testing::TestStore;

namespace {

namespace tc = tw::textconvert;
namespace rt = tw::regextester;

// Receives the counts and the output that a new input brings, in whichever order they come.
void receiveCountsAndOutput(TestStore<tc::State, tc::Action> &store, tc::Info info, std::string output) {
    // Two rounds because a new input brings one Counted and one Converted, and the order in which
    // they arrive is not fixed.
    for (int i = 0; i < 2; ++i) {
        std::optional<tc::Action> got;
        // The predicate keeps the action it accepts, and the update then reads it to set either
        // the counts or the output.
        store.receiveWhere(
            [&](const tc::Action &a) {
                got = a;
                return std::holds_alternative<tc::upd::Counted>(a) ||
                       std::holds_alternative<tc::upd::Converted>(a);
            },
            [&](tc::State &s) {
                if (std::holds_alternative<tc::upd::Counted>(*got))
                    s.info = info;
                else
                    s.output = output;
            });
        // Checks the counts carried by the action itself, not only those written into the expected
        // state.
        if (got && std::holds_alternative<tc::upd::Counted>(*got)) {
            EXPECT_EQ(std::get<tc::upd::Counted>(*got).info, info);
        }
    }
}

TEST(TextConvertFeature, StartsWithTheCountsOfItsInputAndFillsTheOutputWhenAsked) {
    TestStore<tc::State, tc::Action> store(tc::State{},
                                           [](auto &s, const auto &a) { return tc::reduce(s, a); });
    // The counts are already in the initial state before any action is sent. The output is only
    // filled after Output is sent.
    EXPECT_EQ(store.state().info, (tc::Info{12, 2, 1, 12}));
    // Nine functions, as in the picker list kFunctions.
    EXPECT_EQ(store.state().functions.size(), 9u);
    const std::string codes = "116, 101, 120, 116, 32, 99, 111, 110, 118, 101, 114, 116";
    store.send(tc::upd::Output{});
    store.receive(tc::upd::Converted{codes}, [&](tc::State &s) { s.output = codes; });
}

TEST(TextConvertFeature, RecomputesTheOutputAfterEveryChangeAndTheCountsOnlyForTheInput) {
    TestStore<tc::State, tc::Action> store(tc::State{},
                                           [](auto &s, const auto &a) { return tc::reduce(s, a); });
    // After each setting change, reduce sends Output itself, and its work sends back Converted. A
    // setting change brings no Counted, since the input is the same.
    const auto output = [&](std::string text) {
        store.receive(tc::upd::Output{});
        store.receive(tc::upd::Converted{text}, [&](tc::State &s) { s.output = text; });
    };
    store.send(tc::upd::UseHex{true}, [](tc::State &s) { s.useHex = true; });
    output("74, 65, 78, 74, 20, 63, 6f, 6e, 76, 65, 72, 74");
    store.send(tc::upd::Input{"\u00e9!"}, [](tc::State &s) { s.input = "\u00e9!"; });
    // A new input sends Output too, and this time both counts and output follow: "é!" is 2
    // characters in 3 bytes, with the codes e9 and 21 in hex.
    store.receive(tc::upd::Output{});
    receiveCountsAndOutput(store, {2, 1, 1, 3}, "e9, 21");
    store.send(tc::upd::UseUpperCase{true}, [](tc::State &s) { s.useUpperCase = true; });
    output("E9, 21");
    store.send(tc::upd::Use0xPrefix{true}, [](tc::State &s) { s.use0xPrefix = true; });
    output("0xE9, 0x21");
    // With an empty separator the prefixed codes run together: "0xE90x21".
    store.send(tc::upd::UseSeparator{""}, [](tc::State &s) { s.useSeparator = ""; });
    output("0xE90x21");
    // Choosing a case function converts the same input again. Constant case upper-cases é to É and
    // keeps "!".
    store.send(tc::upd::Selected{tc::Function::constantCase},
               [](tc::State &s) { s.selectedFunction = tc::Function::constantCase; });
    output("\u00c9!");
}

TEST(TextConvertFeature, TheNewestInputWins) {
    TestStore<tc::State, tc::Action> store(tc::State{},
                                           [](auto &s, const auto &a) { return tc::reduce(s, a); });
    // A large first input (characters ICU has to split) usually keeps its work busy while the
    // second arrives; whatever of it came before is set aside, nothing of it may come after.
    std::string large;
    // Each step adds e, a combining accent and an emoji, 7 bytes in all, so the large input is
    // about 3.5 MB.
    for (int i = 0; i < 500'000; ++i)
        large += "e\u0301\U0001F600";
    store.send(tc::upd::Input{large}, [&](tc::State &s) { s.input = large; });
    store.receive(tc::upd::Output{});
    // Drops whatever the large input's work has sent so far. finish below is what checks that
    // nothing of it follows the newer input.
    store.skipReceivedActions();
    store.send(tc::upd::Input{"ab"}, [](tc::State &s) { s.input = "ab"; });
    store.receive(tc::upd::Output{});
    receiveCountsAndOutput(store, {2, 1, 1, 2}, "97, 98");
    store.finish();
}

// The text of `text` in two pieces, as an editor gives it.
tw::SharedText inTwoPieces(const std::string &text) {
    auto whole = std::make_shared<const std::string>(text);
    const std::string_view bytes = *whole;
    // half is counted in bytes. The inputs this is used on are tabs and "A"s only, so the cut
    // falls between characters.
    const std::size_t half = bytes.size() / 2;
    // Each piece keeps the text alive under a keeper of its own address.
    return tw::SharedText::ofPieces(
        {{bytes.substr(0, half), std::shared_ptr<const void>(whole, bytes.data())},
         {bytes.substr(half), std::shared_ptr<const void>(whole, bytes.data() + half)}});
}

TEST(TextConvertFeature, CodesPastTheLimitAreNotMadeAndTheStateSaysHowLargeTheyWouldBe) {
    // 8,193 codes with a separator of 32,766 characters between each two; "\t" has a code of one
    // digit, "A" of two: two tabs make the codes exactly as large as the limit.
    const std::string separator(32766, '-');
    // 2^28 bytes, the 256 MB of the limit. At the limit: 2 one-digit tab codes plus 8,191
    // two-digit codes is 16,384 digits, and 8,192 separators of 32,766 is 268,419,072 characters,
    // summing to exactly 268,435,456. "one over" has 16,385 digits and so one character more.
    ASSERT_EQ(tc::kMaxOutputSize, std::size_t{1} << 28);
    const std::size_t atLimit = tc::kMaxOutputSize;
    const std::size_t huge = 100'000 * 2 + 99'999 * separator.size(); // 3.3 GB
    struct Case {
        const char *name;
        std::string input;
        std::size_t size;
    };
    const Case cases[] = {
        {"at the limit", "\t\t" + std::string(8191, 'A'), atLimit},
        {"one over", "\t" + std::string(8192, 'A'), atLimit + 1},
        {"huge", std::string(100'000, 'A'), huge},
    };
    for (const Case &c : cases) {
        for (const bool pieces : {true, false}) {
            // Codes within the limit are made. Past it, only their size is given.
            const bool made = c.size <= tc::kMaxOutputSize;
            if (made && !pieces)
                continue; // made whole, 256 MB: the pieces show the same limit without making them
            SCOPED_TRACE(std::string(c.name) + (pieces ? ", in pieces" : ", whole"));
            tc::State initial;
            // The same input is given once in two pieces and once whole.
            initial.input = pieces ? inTwoPieces(c.input) : tw::SharedText(c.input);
            initial.useSeparator = separator;
            TestStore<tc::State, tc::Action> store(initial,
                                                   [](auto &s, const auto &a) { return tc::reduce(s, a); });
            // Kept so as to check afterwards, with sameAs, that the state still holds this very
            // input.
            const tw::SharedText input = store.state().input;
            // The output that comes next, taken into the state expected as it is.
            const auto converted = [&] {
                std::optional<tc::upd::Converted> got;
                store.receiveWhere(
                    [&](const tc::Action &a) {
                        // Accepts the first Converted that comes, passing over other actions such
                        // as the counts.
                        if (const auto *c = std::get_if<tc::upd::Converted>(&a))
                            got = *c;
                        return got.has_value();
                    },
                    [&](tc::State &s) {
                        s.output = got->output;
                        s.outputPieces = got->pieces;
                        s.outputTooLarge = got->tooLarge;
                    });
                return got;
            };
            store.send(tc::upd::Output{});
            auto got = converted();
            ASSERT_TRUE(got);
            // Codes within the limit come back lazily: the output knows its size but is not built
            // yet.
            if (made) {
                EXPECT_EQ(got->tooLarge, 0u);
                EXPECT_EQ(got->output.sizeHint(), c.size);
                EXPECT_FALSE(got->output.isMade());
            } else {
                // Past the limit, tooLarge carries the size the codes would have had, and the
                // output is left empty.
                EXPECT_EQ(got->tooLarge, c.size);
                EXPECT_TRUE(got->output.empty());
            }
            EXPECT_TRUE(store.state().input.sameAs(input)); // nothing of the input lost

            // A shorter separator gives the codes again.
            store.send(tc::upd::UseSeparator{","}, [](tc::State &s) { s.useSeparator = ","; });
            store.receive(tc::upd::Output{});
            got = converted();
            ASSERT_TRUE(got);
            EXPECT_EQ(got->tooLarge, 0u);
            tc::CodeOptions comma;
            // All other options stay at their defaults, decimal and no prefix, matching the state,
            // where only the separator was changed.
            comma.separator = ",";
            EXPECT_TRUE(got->output.str() == tc::convert(c.input, tc::Function::string2ASCII, comma));
        }
    }
}

TEST(RegexTesterFeature, HighlightsTheInitialMatchesWhenShown) {
    TestStore<rt::State, rt::Action> store(rt::State{},
                                           [](auto &s, const auto &a) { return rt::reduce(s, a); });
    // Sending Result alone yields Found, with three spans over the default text and a count of 3.
    const rt::Highlighted result{rt::State{}.text, {{0, 5}, {22, 5}, {31, 10}}};
    store.send(rt::act::Result{});
    store.receive(rt::upd::Found{result, 3, false, ""}, [&](rt::State &s) {
        s.result = result;
        s.resultCount = 3;
    });
}

// Each tool coming on screen is logged and makes its result.
TEST(TextToolsFeature, ComingOnScreenIsLoggedAndMakesTheResult) {
    // The journal records each call on the fake analytics as a line of text. This is what the
    // entries are compared with at the end.
    tw::testing::Journal journal;
    tw::testing::FakeAnalytics analytics(journal);
    {
        TestStore<tc::State, tc::Action> store(
            tc::State{}, [&](auto &s, const auto &a) { return tc::reduce(s, a, tc::Deps{&analytics}); });
        store.send(tc::act::ScreenShown{});
        store.receive(tc::upd::Output{});
        const std::string codes = "116, 101, 120, 116, 32, 99, 111, 110, 118, 101, 114, 116";
        store.receive(tc::upd::Converted{codes}, [&](tc::State &s) { s.output = codes; });
    }
    {
        TestStore<rt::State, rt::Action> store(rt::State{}, [&](auto &s, const auto &a) {
            // The regex tester's Deps take the time limit first, then the analytics.
            return rt::reduce(s, a, {rt::kMatchTimeLimit, &analytics});
        });
        // Showing the screen sends Result itself, and its search sends Found. Only the action's
        // kind is matched there, so the exact Found does not have to be spelled out.
        store.send(rt::act::ScreenShown{});
        store.receive(rt::act::Result{});
        store.receiveWhere([](const rt::Action &a) { return std::holds_alternative<rt::upd::Found>(a); },
                           [](rt::State &s) {
                               s.result = {s.text, {{0, 5}, {22, 5}, {31, 10}}};
                               s.resultCount = 3;
                           });
    }
    // One entry per screen, in the order the screens were shown.
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"log screen_view screen_name=show.home.textConvert",
                                        "log screen_view screen_name=show.home.regexTester"}));
}

TEST(RegexTesterFeature, MarksABadPatternUntilItIsFixed) {
    TestStore<rt::State, rt::Action> store(rt::State{},
                                           [](auto &s, const auto &a) { return rt::reduce(s, a); });
    // Each change of pattern or text sends Result, whose search answers with Found. The helper
    // receives both and writes the count, the spans and the error flag.
    const auto found = [&](rt::Highlighted result, std::int64_t count, bool bad) {
        store.receive(rt::act::Result{});
        store.receive(rt::upd::Found{result, count, bad, ""}, [&](rt::State &s) {
            s.result = result;
            s.resultCount = count;
            s.isRegexError = bad;
        });
    };
    const std::string text = rt::State{}.text;
    // "(" cannot be compiled, so the error flag is set with no spans and a count of 0.
    store.send(rt::act::Regex{"("}, [](rt::State &s) { s.regex = "("; });
    found({text, {}}, 0, true);
    store.send(rt::act::Regex{""}, [](rt::State &s) { s.regex = ""; });
    // an empty pattern matches, emptily, at each of the 41 offsets and the end
    found({text, {}}, 42, false);
    store.send(rt::act::Text{"\U0001F600 lines"}, [](rt::State &s) { s.text = "\U0001F600 lines"; });
    // offsets 0 and 2 to 8: the emoji is one character of two units
    found({"\U0001F600 lines", {}}, 8, false);
    store.send(rt::act::Regex{"lines$"}, [](rt::State &s) { s.regex = "lines$"; });
    // "lines" starts at unit 3, after the emoji's two units and the blank, and runs for 5 units.
    found({"\U0001F600 lines", {{3, 5}}}, 1, false);
}

TEST(RegexTesterFeature, ASearchThatEndsEarlyIsAnErrorShownAndLoggedNeverAPartialResult) {
    struct {
        std::string regex, text;
        std::chrono::milliseconds limit;
        std::string error;
    } cases[] = {
        {"(a+)+$", std::string(40, 'a') + "!", std::chrono::milliseconds(20),
         "The search took too long and was stopped"},
        // ICU runs out of its stack at the "X", after one match
        {"a|()++", "aXa", std::chrono::seconds(10),
         "The search stopped with an error: U_REGEX_STACK_OVERFLOW"},
    };
    for (const auto &c : cases) {
        // A fresh LogTail for each case, so the search below has to find that case's own message.
        tw::testing::LogTail log;
        rt::State start;
        start.regex = c.regex;
        start.text = c.text;
        TestStore<rt::State, rt::Action> store(
            start, [&](auto &s, const auto &a) { return rt::reduce(s, a, rt::Deps{c.limit}); });
        store.send(rt::act::Result{});
        // Both cases report a count of 0 and no spans, even in the second case, where one "a" had
        // already matched before the engine failed.
        store.receive(rt::upd::Found{{c.text, {}}, 0, true, c.error}, [&](rt::State &s) {
            s.result = {c.text, {}};
            s.isRegexError = true;
            s.error = c.error;
        });
        // The same message shown to the user is also written to the log.
        EXPECT_NE(log.text().find("regex search error: " + c.error), std::string::npos) << log.text();
    }
}

TEST(RegexTesterFeature, TheNewestTextWins) {
    rt::State start;
    start.regex = "(a+)+$";
    // A 10-second limit keeps the slow pattern from timing out before the second text stops it.
    TestStore<rt::State, rt::Action> store(
        start, [](auto &s, const auto &a) { return rt::reduce(s, a, rt::Deps{std::chrono::seconds(10)}); });
    // The first search runs until the second text cancels it.
    const std::string slow = std::string(40, 'a') + "!";
    store.send(rt::act::Text{slow}, [&](rt::State &s) { s.text = slow; });
    store.receive(rt::act::Result{});
    store.send(rt::act::Text{"aa"}, [](rt::State &s) { s.text = "aa"; });
    store.receive(rt::act::Result{});
    // Only the Found of the newer text "aa" arrives. The slow search gives no result at all.
    store.receive(rt::upd::Found{{"aa", {{0, 2}}}, 1, false, ""}, [](rt::State &s) {
        s.result = {"aa", {{0, 2}}};
        s.resultCount = 1;
    });
    store.finish();
}

} // namespace
