/*
 * Checks the chat input's key handling. inputKey turns a key press, given the edit text and the
 * toolbar state, into chat actions plus whether the key is swallowed. pickerKey, lastOfferedId and
 * offeredIds move a selection within the toolbar's offered list. Each case builds its State
 * through the helpers below over three fixed roles, and uses a fixed id generator so the Question
 * that an asking Return builds compares equal to the expected one.
 */
#include "features/chat/ChatKeyHandling.h"
#include "testing/Describe.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::chat;
using namespace tw::chat::keys;
namespace bar = chattoolbar;

namespace {

// "/swift" is a prefix of "/swiftui", so the cases can tell an exact match from the last role that
// a selection begins.
const std::vector<bar::Role> kRoles{{"/swift", "S"}, {"/swiftui", "UI"}, {"/test", "T"}};

// The toolbar starts from initialState over kRoles, then show and selectedId are set directly,
// with no Fetch, so the offered lists stay as initialState leaves them.
State state(std::string text, bar::Show show = bar::Show::none, std::string selected = {}) {
    State s;
    s.editContent = std::move(text);
    s.toolbar = bar::initialState(kRoles);
    s.toolbar.show = show;
    s.toolbar.selectedId = std::move(selected);
    return s;
}

// Passed to inputKey as its id source; it must give the same "ID" that ask puts in the expected
// Question.
std::string uuid() {
    return "ID";
}

Action ask(std::string prompt) {
    Question q;
    q.id = "ID";
    q.prompt = std::move(prompt);
    return act::Ask{q};
}

Action toolbar(bar::Action a) {
    return Action(std::move(a));
}

TEST(ChatInputKeys, ReturnColonAndSlash) {
    struct Case {
        const char *name;
        State state;
        KeyDown key;
        std::vector<Action> actions;
        bool swallow;
    };
    // In the "/sw" cases, a selection that names a role picks it, and one that names no role picks
    // the last role it begins ("/swiftui", not "/swift"). One that no role begins with gives no
    // action and lets Return through.
    const Case cases[] = {
        {"return asks", state("hi\n"), {kReturn, false}, {ask("hi\n")}, true},
        {"return in an empty input is a line break", state(""), {kReturn, false}, {}, false},
        {"shift-return is the editor's", state("hi"), {kReturn, true}, {}, false},
        {"keypad enter is not return", state("hi"), {kKeypadEnter, false}, {}, false},
        {"a typed command",
         state(":clear", bar::Show::command, ":clear"),
         {kReturn, false},
         {toolbar(bar::act::Command{bar::Command::clear})},
         true},
        {"a typed command that is not offered",
         state(":del", bar::Show::command),
         {kReturn, false},
         {toolbar(bar::act::Command{bar::Command::del})},
         true},
        {"the highlighted command",
         state(":", bar::Show::command, ":clear"),
         {kReturn, false},
         {toolbar(bar::act::Command{bar::Command::clear})},
         true},
        {"the highlighted role, though a later one begins with it",
         state("/sw", bar::Show::role, "/swift"),
         {kReturn, false},
         {toolbar(bar::act::Role{kRoles[0]})},
         true},
        {"the last role a selection that is no role begins",
         state("/sw", bar::Show::role, "/sw"),
         {kReturn, false},
         {toolbar(bar::act::Role{kRoles[1]})},
         true},
        {"no role matches", state("/sw", bar::Show::role, "/x"), {kReturn, false}, {}, false},
        {"picker open, plain text", state("hello", bar::Show::role, "/swift"), {kReturn, false}, {}, false},
        {"colon opens commands",
         state(""),
         {kSemicolon, true},
         {toolbar(bar::act::Show{bar::Show::command})},
         false},
        {"semicolon opens nothing", state(""), {kSemicolon, false}, {}, false},
        {"colon after text opens nothing", state("a"), {kSemicolon, true}, {}, false},
        {"slash opens roles", state(""), {kSlash, true}, {toolbar(bar::act::Show{bar::Show::role})}, false},
        {"slash after text opens nothing", state("a"), {kSlash, false}, {}, false},
        {"other keys pass", state(""), {kOther, false}, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto out = inputKey(c.state, c.key, uuid);
        EXPECT_EQ(out.actions, c.actions);
        EXPECT_EQ(out.swallow, c.swallow);
    }
}

// With all three roles offered, Up from "/test" gives "/swiftui" and both ends hold still. A key
// that is no arrow, a selection that is not offered, or any key while nothing is shown gives
// nullopt.
TEST(ChatPickerKeys, ArrowsMoveWithinTheOfferedList) {
    auto roles = state("/", bar::Show::role).toolbar;
    EXPECT_EQ(lastOfferedId(roles), "/test");
    EXPECT_EQ(pickerKey(roles, "/test", kUpArrow), "/swiftui");
    EXPECT_EQ(pickerKey(roles, "/swift", kUpArrow), "/swift");
    EXPECT_EQ(pickerKey(roles, "/test", kDownArrow), "/test");
    EXPECT_EQ(pickerKey(roles, "/test", kReturn), std::nullopt);
    EXPECT_EQ(pickerKey(roles, "/gone", kUpArrow), std::nullopt);
    auto commands = state(":", bar::Show::command).toolbar;
    EXPECT_EQ(offeredIds(commands), std::vector<std::string>{":clear"});
    EXPECT_EQ(pickerKey(commands, ":clear", kDownArrow), ":clear");
    auto hidden = state("").toolbar;
    EXPECT_EQ(lastOfferedId(hidden), "");
    EXPECT_EQ(pickerKey(hidden, "/test", kUpArrow), std::nullopt);
}

} // namespace
