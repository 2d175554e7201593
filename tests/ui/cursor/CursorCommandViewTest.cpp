/*
 * Drives the overlay's command line through a real, focused window and checks the actions it sends
 * and what it shows. Each test builds a CommandLine, which puts a CursorCommandView over an
 * OverlayViewStore and a ReleasedShortcuts. It then types or presses keys and reads the actions
 * collected since the previous take, together with the mode label, the mark and the status row.
 * Each take is compared only with the steps made since the take before it, so a bare take clears
 * out the actions from setup.
 */
#include "ui/cursor/CursorCommandView.h"

#include "OverlayViewTesting.h"
#include "QtApp.h"
#include "features/shared/ShortcutName.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

using cursorcommand::Command;
using cursorvimsearch::Direction;
using testing::commandAction;
using testing::OverlayViewStore;
using testing::ReleasedShortcuts;
using Actions = std::vector<cursor::Action>;

// Wraps a SetCommand update as the cursor action the view sends when a mode is chosen or left.
cursor::Action setCommand(Command c) {
    return commandAction(cursorcommand::upd::SetCommand{std::move(c)});
}
// Wraps an Input update carrying the field's whole text, as sent after each change: typing "fo?"
// after the mode gives "f", then "fo", then "fo?".
cursor::Action input(std::string text) {
    return commandAction(cursorcommand::upd::Input{std::move(text)});
}

// The command line in a window of its own, open and focused, as the overlay shows it.
struct CommandLine {
    // Collects the view's actions; an optional starting mode is set on it before the view is
    // built, so the view opens in that mode.
    OverlayViewStore store;
    // The view registers its match shortcuts here; release gives a count, checked as 1 while the
    // view is shown and 0 once it is hidden.
    ReleasedShortcuts shortcuts;
    // The view's parent, shown and activated so the field takes focus and key events reach it as
    // they would on screen.
    QWidget window;
    CursorCommandView *view;

    explicit CommandLine(std::optional<Command> mode = std::nullopt) {
        testing::qtApp();
        if (mode)
            store.set(setCommand(*mode));
        auto *layout = new QVBoxLayout(&window);
        // Owned by the window through Qt parenting, so the raw pointer lives as long as the
        // struct.
        view = new CursorCommandView(store.store(), &shortcuts, &window);
        layout->addWidget(view);
        window.show();
        window.activateWindow();
        // The focus checks in the tests depend on the window really becoming active first.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    CursorCommandInputView *field() const { return view->input(); }
    // Pressed and released in this program's window, as the keyboard does.
    void key(Qt::Key k) { QTest::keyClick(window.windowHandle(), k); }
    QString label() const { return view->status()->modeLabel()->text(); }
};

TEST(CursorCommandInputView, AModeCharacterChoosesTheModeAndLeavesTheField) {
    CommandLine line;
    EXPECT_TRUE(line.field()->hasFocus());
    EXPECT_FALSE(line.view->mark()->isVisibleTo(line.view));
    EXPECT_EQ(line.label(), "Input");

    // keyClicks sends one character at a time, so "/" arrives alone into an empty field, which is
    // what picks a mode.
    QTest::keyClicks(line.field(), "/");
    EXPECT_EQ(line.store.take(), Actions{setCommand(Command::search(Direction::down("")))});
    EXPECT_EQ(line.field()->text(), "");
    EXPECT_EQ(line.label(), "Search down");
    EXPECT_TRUE(line.view->mark()->isVisibleTo(line.view));
    EXPECT_EQ(line.view->mark()->symbols(), (std::vector<std::string>{"magnifyingglass", "chevron.down"}));

    // Further keys are the pattern, a question mark included.
    QTest::keyClicks(line.field(), "fo?");
    EXPECT_EQ(line.store.take(), (Actions{input("f"), input("fo"), input("fo?")}));
    EXPECT_EQ(line.label(), "Search down");
    testing::saveScreenshot(line.view, "overlay_command_search");
}

TEST(CursorCommandInputView, OtherFirstCharactersSetNoMode) {
    {
        CommandLine line;
        line.field()->insert("/foo"); // pasted: more than one character
        // Because the first change brings more than one character, the "/" is kept as text and
        // sent as plain input, and the label stays "Input".
        EXPECT_EQ(line.store.take(), Actions{input("/foo")});
        EXPECT_EQ(line.label(), "Input");
    }
    {
        CommandLine line;
        QTest::keyClicks(line.field(), "a");
        // Any other single first character still sends an explicit none mode, and unlike a mode
        // character it is not taken out of the field.
        EXPECT_EQ(line.store.take(), Actions{setCommand(Command::none())});
        EXPECT_EQ(line.field()->text(), "a"); // the letter stays
        QTest::keyClicks(line.field(), "b");
        // After that the field sends the whole text as plain input, "a" then "ab".
        EXPECT_EQ(line.store.take(), Actions{input("ab")});
    }
}

TEST(CursorCommandInputView, BackspaceReleasedOnAnEmptyFieldLeavesTheMode) {
    CommandLine line(Command::search(Direction::up("")));
    // setText is a change too; its action is taken and dropped so the checks start from the keys.
    line.field()->setText("xy");
    line.store.take();
    line.key(Qt::Key_Backspace); // "x" is left: the mode stays
    EXPECT_EQ(line.store.take(), Actions{input("x")});
    line.key(Qt::Key_Backspace); // the last character: the key-up finds the field empty
    // The mode is left on the key-up, not on the key-down, so the check sees the field already
    // emptied by this press.
    EXPECT_EQ(line.store.take(), Actions{setCommand(Command::none())});
    EXPECT_EQ(line.label(), "Input");
    // Another Backspace on an already empty field sends the same none again rather than nothing.
    line.key(Qt::Key_Backspace);
    EXPECT_EQ(line.store.take(), Actions{setCommand(Command::none())});
}

TEST(CursorCommandInputView, ReturnGivesUpTheFocusAndAppliesOnlyASubstitution) {
    {
        CommandLine line(Command::search(Direction::down("")));
        // In search mode, Return only gives up the focus and sends no action.
        line.key(Qt::Key_Return);
        EXPECT_FALSE(line.field()->hasFocus());
        EXPECT_TRUE(line.store.take().empty());
        // The match shortcuts keep working while the command line is open.
        EXPECT_EQ(line.shortcuts.release(ShortcutName::commandNext.name), 1);
        EXPECT_EQ(line.shortcuts.release(ShortcutName::commandPre.name), 1);
        EXPECT_EQ(line.store.take(),
                  (Actions{commandAction(cursorcommand::act::Search{cursorvimsearch::act::Next{}}),
                           commandAction(cursorcommand::act::Search{cursorvimsearch::act::Pre{}})}));
    }
    {
        // In cmdline mode, Return sends Make and then shows idle, even when the substitution is
        // incomplete.
        CommandLine line(Command::cmdline(""));
        QTest::keyClicks(line.field(), "%s/a"); // still incomplete
        line.store.take();
        line.key(Qt::Key_Return);
        EXPECT_EQ(line.store.take(),
                  (Actions{commandAction(cursorcommand::act::Cmdline{cursorvimcmdline::act::Make{}}),
                           cursor::act::Show{cursor::Show::idle}}));
    }
}

TEST(CursorCommandInputView, ListensOnlyWhileOnScreen) {
    CommandLine line;
    // The field listens only while it is on screen. Once the window is hidden, the shortcut
    // reaches no listener and a Return sent to the window does nothing.
    EXPECT_TRUE(line.field()->monitoring());
    line.window.hide();
    EXPECT_FALSE(line.field()->monitoring());
    EXPECT_EQ(line.shortcuts.release(ShortcutName::commandNext.name), 0);
    QTest::keyClick(&line.window, Qt::Key_Return);
    EXPECT_TRUE(line.store.take().empty());
}

TEST(CursorCommandStatusView, ModeLabelsAndCounts) {
    const std::vector<std::pair<Command, std::string>> labels{
        {Command::search(Direction::up("a")), "Search up"},
        {Command::search(Direction::down("a")), "Search down"},
        {Command::cmdline("%s"), "Cmdline"},
        {Command::none(), "Input"},
    };
    // modeLabel works on the command alone, so the mapping is checked without a view.
    for (const auto &[command, label] : labels)
        EXPECT_EQ(modeLabel(command), label);

    CommandLine line(Command::cmdline("%s/foo/bar/g"));
    auto *status = line.view->status();
    // With no matches yet, neither the search count nor the substitution row shows.
    EXPECT_FALSE(status->searchCount()->isVisibleTo(status));
    EXPECT_FALSE(status->substitution()->isVisibleTo(status));

    // Counts are of all matches, not only of those kept.
    std::vector<vim::ClosedRange> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({i * 4, i * 4 + 3});
    // The window holds ten ranges, but the count is taken from its total of 25000. Selected 0
    // shows as 1, giving "find: 1/25000".
    line.store.set(commandAction(
        cursorcommand::act::Search{cursorvimsearch::upd::Matches{vim::MatchWindow{ten, 0, 25000, 0}}}));
    line.store.set(commandAction(cursorcommand::act::Search{cursorvimsearch::upd::Selected{0}}));
    EXPECT_TRUE(status->searchCount()->isVisibleTo(status));
    EXPECT_EQ(status->searchCount()->text(), "find: 1/25000");

    line.store.set(commandAction(cursorcommand::act::Cmdline{cursorvimcmdline::upd::Preview{"foo"}}));
    line.store.set(commandAction(cursorcommand::act::Cmdline{cursorvimcmdline::upd::Replacement{"bar"}}));
    // Two ranges with a total of 2 give "find: 2", shown beside the preview and replacement texts
    // set just before.
    line.store.set(commandAction(cursorcommand::act::Cmdline{
        cursorvimcmdline::upd::Matches{vim::MatchWindow{{{0, 3}, {8, 11}}, 0, 2, 0}}}));
    EXPECT_TRUE(status->substitution()->isVisibleTo(status));
    EXPECT_FALSE(status->error()->isVisibleTo(status));
    EXPECT_EQ(status->preview()->text(), "foo");
    EXPECT_EQ(status->replacement()->text(), "bar");
    EXPECT_EQ(status->substitutionCount()->text(), "find: 2");
    EXPECT_EQ(line.label(), "Cmdline");
    testing::saveScreenshot(line.view, "overlay_command_cmdline");
}

TEST(CursorCommandStatusView, ShowsTheErrorThatStoppedTheCurrentMode) {
    CommandLine line(Command::cmdline("%s/a|()++/b/g"));
    auto *status = line.view->status();
    const std::string error = "the pattern could not be matched on this text (U_REGEX_STACK_OVERFLOW)";
    // Previewed carries the error message, which is shown as given and takes the place of the
    // substitution row.
    line.store.set(
        commandAction(cursorcommand::act::Cmdline{cursorvimcmdline::upd::Previewed{0, {}, "", error}}));
    EXPECT_TRUE(status->error()->isVisibleTo(status));
    EXPECT_EQ(status->error()->text().toStdString(), error);
    EXPECT_FALSE(status->substitution()->isVisibleTo(status));
    testing::saveScreenshot(line.view, "overlay_command_error");

    // Another mode's row does not show it.
    line.store.set(setCommand(Command::none()));
    line.store.set(setCommand(Command::search(Direction::down("a"))));
    EXPECT_FALSE(status->error()->isVisibleTo(status));
}

} // namespace
} // namespace tw::ui
