#include "OverlayFixture.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::cursor;
using tw::cursor::testing::Overlay;

namespace {

const std::string kPattern = cursorcolor::State{}.regex;

TEST(CursorColorFeature, TheLiteralHoldingTheCaret) {
    struct Case {
        const char *line;
        int caret;
        const char *literal;
    };
    const std::vector<Case> cases{
        {"tint = #FF8800", 12, "#FF8800"},          // between the last F and the 8
        {"tint = #FF8800", 7, "#FF8800"},           // just before the "#"
        {"tint = #FF8800", 14, ""},                 // just after the last digit
        {"tint = 0XAABBCC", 9, "0XAABBCC"},         // a capital X, kept as written
        {"tint = #12345", 9, ""},                   // five digits
        {"tint = #1234567", 10, "#123456"},         // seven: the match stops at six
        {"tint = #1234567", 14, ""},                //   and the seventh is outside it
        {"tint = #11223344", 15, "#11223344"},      // eight digits
        {"#ff0000, #00ff00", 12, "#00ff00"},        // the second of two
        {"\xC4\xB0 = #ff0000", 6, "#ff0000"},       // a dotted capital I before it keeps its offsets
        {"\xF0\x9F\x8E\xA8 #abcdef", 3, "#abcdef"}, // an emoji counts two units
        {"no colour here", 3, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line + std::string(" @") + std::to_string(c.caret));
        auto found = cursorcolor::literalAt(kPattern, c.line, c.caret);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, c.literal);
    }
    EXPECT_FALSE(cursorcolor::literalAt("(#", "#ff0000", 0).has_value());
    // The pattern is compiled once and kept: a change of it is seen, a bad one keeps nothing.
    EXPECT_EQ(*cursorcolor::literalAt("0x[0-9a-f]{6}", "tint = #FF8800", 9), "");
    EXPECT_EQ(*cursorcolor::literalAt("0x[0-9a-f]{6}", "tint = 0XAABBCC", 9), "0XAABBCC");
    EXPECT_EQ(*cursorcolor::literalAt(kPattern, "tint = #FF8800", 9), "#FF8800");
}

TEST(CursorColorFeature, TheSwatchFollowsTheCaretIntoAndOutOfALiteral) {
    Overlay o({.text = "let tint = #FF8800\n\nlet glow = 0xAABBCC44\n"});
    o.xcode.activate();
    o.xcode.focusEditor();
    o.store.send(act::Setup{});
    o.skip();
    auto color = [](cursorcolor::Action a) { return Action(std::move(a)); };

    // Inside the literal, once the selection has rested 0.15 s.
    o.xcode.select({15, 15});
    o.settle();
    o.wait(0.1);
    o.store.skipReceivedActions(); // the caret's own position and hash
    o.wait(0.05);
    o.store.receive(color(cursorcolor::upd::Match{"let tint = #FF8800", {0, 15}}));
    o.settle();
    o.store.receive(color(cursorcolor::upd::Color{"#FF8800"}), [](State &s) { s.color.color = "#FF8800"; });
    o.store.receive(color(cursorcolor::dlg::Show{true}));
    o.store.receive(upd::Status{Status::color}, [](State &s) { s.status = Status::color; });

    // Into the other literal: the swatch stays and takes its colour.
    o.xcode.select({32, 32});
    o.wait(0.2);
    o.skip();
    EXPECT_EQ(o.state().status, Status::color);
    EXPECT_EQ(o.state().color.color, "0xAABBCC44");

    // A selection, even inside a literal, hides it; the last colour is kept.
    o.xcode.select({30, 33});
    o.wait(0.2);
    o.skip();
    EXPECT_EQ(o.state().status, Status::idle);
    EXPECT_EQ(o.state().color.color, "0xAABBCC44");
}

TEST(CursorColorFeature, AnEmptyLineHidesWithoutMatching) {
    Overlay o({.text = "a\n\nb"});
    o.deps.subscriptions.clear(); // only the colour watch
    o.xcode.activate();
    o.xcode.focusEditor();
    o.store.send(act::Setup{});
    o.skip();
    o.xcode.select({2, 2});
    o.wait(0.15);
    o.store.receive(Action(cursorcolor::Action(cursorcolor::dlg::Show{false})));
}

TEST(CursorColorFeature, APatternThatDoesNotCompileReportsNothing) {
    Overlay o;
    cursorcolor::State broken;
    broken.regex = "(#";
    tw::testing::TestStore<cursorcolor::State, cursorcolor::Action> store(
        broken,
        [](cursorcolor::State &s, const cursorcolor::Action &a) { return cursorcolor::reduce(s, a, {}); });
    store.send(cursorcolor::upd::Match{"#ff0000", {0, 0}});
    store.finish(); // the job ends without sending anything
}

} // namespace
