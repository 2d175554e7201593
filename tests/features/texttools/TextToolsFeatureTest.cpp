#include "features/texttools/RegexTesterFeature.h"
#include "features/texttools/TextConvertFeature.h"

#include "testing/TestStore.h"

#include <gtest/gtest.h>

using tw::testing::TestStore;

namespace {

namespace tc = tw::textconvert;
namespace rt = tw::regextester;

TEST(TextConvertFeature, StartsWithTheCountsOfItsInputAndFillsTheOutputWhenAsked) {
    TestStore<tc::State, tc::Action> store(tc::State{},
                                           [](auto &s, const auto &a) { return tc::reduce(s, a); });
    EXPECT_EQ(store.state().info, (tc::Info{12, 2, 1, 12}));
    EXPECT_EQ(store.state().functions.size(), 9u);
    store.send(tc::upd::Output{},
               [](tc::State &s) { s.output = "116, 101, 120, 116, 32, 99, 111, 110, 118, 101, 114, 116"; });
}

TEST(TextConvertFeature, RecomputesTheOutputAfterEveryChangeAndTheCountsOnlyForTheInput) {
    TestStore<tc::State, tc::Action> store(tc::State{},
                                           [](auto &s, const auto &a) { return tc::reduce(s, a); });
    store.send(tc::upd::UseHex{true}, [](tc::State &s) { s.useHex = true; });
    store.receive(tc::upd::Output{},
                  [](tc::State &s) { s.output = "74, 65, 78, 74, 20, 63, 6f, 6e, 76, 65, 72, 74"; });
    store.send(tc::upd::Input{"\u00e9!"}, [](tc::State &s) {
        s.input = "\u00e9!";
        s.info = {2, 1, 1, 3};
    });
    store.receive(tc::upd::Output{}, [](tc::State &s) { s.output = "e9, 21"; });
    store.send(tc::upd::UseUpperCase{true}, [](tc::State &s) { s.useUpperCase = true; });
    store.receive(tc::upd::Output{}, [](tc::State &s) { s.output = "E9, 21"; });
    store.send(tc::upd::Use0xPrefix{true}, [](tc::State &s) { s.use0xPrefix = true; });
    store.receive(tc::upd::Output{}, [](tc::State &s) { s.output = "0xE9, 0x21"; });
    store.send(tc::upd::UseSeparator{""}, [](tc::State &s) { s.useSeparator = ""; });
    store.receive(tc::upd::Output{}, [](tc::State &s) { s.output = "0xE90x21"; });
    store.send(tc::upd::Selected{tc::Function::constantCase},
               [](tc::State &s) { s.selectedFunction = tc::Function::constantCase; });
    store.receive(tc::upd::Output{}, [](tc::State &s) { s.output = "\u00c9!"; });
}

TEST(RegexTesterFeature, HighlightsTheInitialMatchesWhenShown) {
    TestStore<rt::State, rt::Action> store(rt::State{},
                                           [](auto &s, const auto &a) { return rt::reduce(s, a); });
    store.send(rt::act::Result{}, [](rt::State &s) {
        s.result = {s.text, {{0, 5}, {22, 5}, {31, 10}}};
        s.resultCount = 3;
    });
}

TEST(RegexTesterFeature, MarksABadPatternUntilItIsFixed) {
    TestStore<rt::State, rt::Action> store(rt::State{},
                                           [](auto &s, const auto &a) { return rt::reduce(s, a); });
    store.send(rt::act::Regex{"("}, [](rt::State &s) { s.regex = "("; });
    store.receive(rt::act::Result{}, [](rt::State &s) {
        s.result = {s.text, {}};
        s.isRegexError = true;
    });
    store.send(rt::act::Regex{""}, [](rt::State &s) { s.regex = ""; });
    store.receive(rt::act::Result{}, [](rt::State &s) {
        s.isRegexError = false;
        s.result = {s.text, {}};
        s.resultCount = 42; // an empty pattern matches, emptily, at each of the 41 offsets and the end
    });
    store.send(rt::act::Text{"\U0001F600 lines"}, [](rt::State &s) { s.text = "\U0001F600 lines"; });
    store.receive(rt::act::Result{}, [](rt::State &s) {
        s.result = {s.text, {}};
        s.resultCount = 8; // offsets 0 and 2 to 8: the emoji is one character of two units
    });
    store.send(rt::act::Regex{"lines$"}, [](rt::State &s) { s.regex = "lines$"; });
    store.receive(rt::act::Result{}, [](rt::State &s) {
        s.result = {s.text, {{3, 5}}};
        s.resultCount = 1;
    });
}

TEST(RegexTesterFeature, ShowsARunawaySearchAsAnError) {
    rt::State start;
    start.regex = "(a+)+$";
    start.text = std::string(40, 'a') + "!";
    TestStore<rt::State, rt::Action> store(start, [](auto &s, const auto &a) {
        return rt::reduce(s, a, rt::Deps{std::chrono::milliseconds(20)});
    });
    store.send(rt::act::Result{}, [](rt::State &s) {
        s.result = {s.text, {}};
        s.isRegexError = true;
    });
}

} // namespace
