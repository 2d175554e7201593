/*
 * Tests the cursor feature's reducer and the effects it returns. The first test is a table: each
 * case runs reduce on a fresh State, then checks the resulting status, the actions the effect
 * sends and whether the effect also does other work. The later tests use an Overlay fixture that
 * scripts the editor model, the desktop, the overlay window and the store. They send actions,
 * advance time with settle, wait or skip, and expect the store's received actions in order, each
 * with the state change it should make.
 */
#include "OverlayFixture.h"

#include "testing/EffectInspect.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::cursor;
using tw::cursor::testing::Overlay;

namespace {

// Wraps an action of the command child feature so it can be compared with the actions the cursor
// effect sends.
Action toCommand(cursorcommand::Action a) {
    return Action(std::move(a));
}
// The three actions that escape and entering idle are expected to send, built once and shared by
// the cases.
const Action kSearchReset = toCommand(cursorcommand::act::Search{cursorvimsearch::act::Reset{}});
const Action kCmdlineReset = toCommand(cursorcommand::act::Cmdline{cursorvimcmdline::act::Reset{}});
const Action kClearCommand = toCommand(cursorcommand::upd::SetCommand{cursorcommand::Command::none()});
// Builds the completion dialog's show action; true stands for a non-empty list and false for an
// empty one.
Action completionShow(bool b) {
    return Action(cursorcompletion::Action(cursorcompletion::dlg::Show{b}));
}
// Builds the color dialog's show action; true means a literal is under the caret, false that none
// is.
Action colorShow(bool b) {
    return Action(cursorcolor::Action(cursorcolor::dlg::Show{b}));
}

TEST(CursorFeature, StatusRules) {
    // A Show action or a child dialog action leaves the status as it was and only sends
    // upd::Status; only upd::Status itself changes it. For example, "toggle opens from idle" keeps
    // Status::idle and sends upd::Status{Status::command}.
    struct Case {
        const char *name;
        Status from;
        Action action;
        Status to;
        std::vector<Action> sends;
        // Whether the effect does work besides sending actions, as reported by sendsOf's other
        // flag; here that is the activation.
        bool activates;
    };
    const std::vector<Case> cases{
        {"toggle opens from idle",
         Status::idle,
         act::Show{Show::toggle},
         Status::idle,
         {upd::Status{Status::command}},
         false},
        {"toggle closes the command line",
         Status::command,
         act::Show{Show::toggle},
         Status::command,
         {upd::Status{Status::idle}},
         false},
        {"toggle from the panel goes idle",
         Status::completion,
         act::Show{Show::toggle},
         Status::completion,
         {upd::Status{Status::idle}},
         false},
        {"toggle from the swatch goes idle",
         Status::color,
         act::Show{Show::toggle},
         Status::color,
         {upd::Status{Status::idle}},
         false},
        {"escape resets search and substitution",
         Status::command,
         act::Show{Show::idle},
         Status::command,
         {upd::Status{Status::idle}, kSearchReset, kCmdlineReset},
         false},
        {"same status does nothing",
         Status::command,
         upd::Status{Status::command},
         Status::command,
         {},
         false},
        {"same idle does nothing", Status::idle, upd::Status{Status::idle}, Status::idle, {}, false},
        {"entering command activates", Status::idle, upd::Status{Status::command}, Status::command, {}, true},
        {"entering idle clears the mode and activates",
         Status::completion,
         upd::Status{Status::idle},
         Status::idle,
         {kClearCommand},
         true},
        {"entering completion activates nothing",
         Status::idle,
         upd::Status{Status::completion},
         Status::completion,
         {},
         false},
        {"entering color activates nothing",
         Status::command,
         upd::Status{Status::color},
         Status::color,
         {},
         false},
        {"a list shows the panel",
         Status::idle,
         completionShow(true),
         Status::idle,
         {upd::Status{Status::completion}},
         false},
        {"a list replaces the swatch",
         Status::color,
         completionShow(true),
         Status::color,
         {upd::Status{Status::completion}},
         false},
        {"a list leaves the command line open",
         Status::command,
         completionShow(true),
         Status::command,
         {},
         false},
        {"an empty list closes the panel",
         Status::completion,
         completionShow(false),
         Status::completion,
         {upd::Status{Status::idle}},
         false},
        {"an empty list leaves the command line open",
         Status::command,
         completionShow(false),
         Status::command,
         {},
         false},
        {"an empty list leaves the swatch", Status::color, completionShow(false), Status::color, {}, false},
        {"a literal shows the swatch",
         Status::completion,
         colorShow(true),
         Status::completion,
         {upd::Status{Status::color}},
         false},
        {"no literal closes the swatch",
         Status::color,
         colorShow(false),
         Status::color,
         {act::Show{Show::idle}},
         false},
        {"no literal leaves the panel", Status::completion, colorShow(false), Status::completion, {}, false},
        {"no literal leaves the command line", Status::command, colorShow(false), Status::command, {}, false},
    };
    // SCOPED_TRACE names the failing case, because the loop hides which table row an expectation
    // came from.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh default State for each case, so no status or field carries over from the
        // previous row.
        State state;
        state.status = c.from;
        // Deps{} is left empty, so an activation can only show up through the other flag and is
        // never actually performed.
        auto sends = tw::testing::sendsOf(reduce(state, c.action, Deps{}));
        EXPECT_EQ(state.status, c.to);
        EXPECT_EQ(sends.actions, c.sends);
        EXPECT_EQ(sends.other, c.activates);
    }
}

TEST(CursorFeature, AnUnchangedTextClosesOnlyTheSuggestionPanel) {
    for (Status status : {Status::idle, Status::command, Status::completion, Status::color}) {
        State state;
        state.status = status;
        // Starts at 7 so that the first update to 8 counts as a change; it must send nothing in
        // any status.
        state.elementHashValue = 7;
        auto changed = tw::testing::sendsOf(reduce(state, upd::HashValue{8}, Deps{}));
        EXPECT_TRUE(changed.actions.empty());
        EXPECT_EQ(state.elementHashValue, 8);
        // The same hash a second time means the caret moved without typing; only an open
        // suggestion panel answers, by asking for idle.
        auto same = tw::testing::sendsOf(reduce(state, upd::HashValue{8}, Deps{}));
        if (status == Status::completion)
            EXPECT_EQ(same.actions, std::vector<Action>{act::Show{Show::idle}});
        else
            EXPECT_TRUE(same.actions.empty());
    }
}

TEST(CursorFeature, SetupShowsTheWindowFollowsTheCaretAndHidesWhileAnotherApplicationIsActive) {
    Overlay o({.text = "let a = 1\nlet b = 2\n"});
    // Setup is expected to yield a Show show and the color child's Setup, in that order, before
    // anything reaches the editor.
    o.store.send(act::Setup{});
    o.store.receive(act::Show{Show::show});
    // The completion cycle waits for the enable switch: nothing of the editor leaves the machine.
    o.store.receive(cursorcolor::Action(cursorcolor::act::Setup{}));
    o.settle();
    EXPECT_EQ(o.window.calls, std::vector<std::string>{"show"});

    // The editor comes forward: one activation and one element change.
    o.xcode.activate();
    // Activating the editor produces one activation and one element change, and each of them asks
    // to show the overlay.
    o.settle();
    o.store.receive(act::Show{Show::show});
    o.store.receive(act::Show{Show::show});

    // The caret goes to line 1: its point, then the text's hash.
    o.xcode.focusEditor();
    o.xcode.select({12, 12});
    o.settle();
    const Point caret = o.caret();
    // The focus reached a source editor: its caret is read at once (no caret move is needed to show
    // the overlay at it; it jumps there), by then at line 1.
    o.store.receive(upd::Position{caret, CaretMove::withWindow}, [&](State &s) {
        s.position = caret;
        s.positionKnown = true;
        s.lastMove = CaretMove::withWindow;
    });
    o.store.receive(act::Show{Show::show});
    EXPECT_GT(caret.y, 0);
    o.store.receive(upd::Position{caret}, [&](State &s) {
        s.position = caret;
        s.lastMove = CaretMove::inText;
    });
    const long long hash = textHash(o.xcode.text());
    o.store.receive(upd::HashValue{hash}, [&](State &s) { s.elementHashValue = hash; });
    o.settle();
    // Four window calls by now: the first show plus the shows triggered by activation, focus and
    // the caret.
    EXPECT_EQ(o.window.calls.size(), 4u);

    // Another application: dismissed; this program: shown.
    o.desktop->activate(o.other.processIdentifier);
    o.settle();
    o.store.receive(act::Show{Show::dismiss});
    o.desktop->activate(o.own.processIdentifier);
    o.settle();
    o.store.receive(act::Show{Show::show});
    o.settle();
    EXPECT_EQ(o.window.calls.back(), "show");
    EXPECT_EQ(o.window.calls[o.window.calls.size() - 2], "dismiss");
}

TEST(CursorFeature, CaretMovesAreThrottledAndAMoveWithoutTypingClosesThePanel) {
    Overlay o({.text = "alpha\nbeta\ngamma\n"});
    // Clearing the color follower keeps selection actions out of the stream, so only caret and
    // hash actions arrive.
    o.deps.color.followSelection = nullptr; // only the caret here
    o.xcode.activate();
    o.xcode.focusEditor();
    o.store.send(act::Setup{});
    o.skip();

    o.store.send(completionShow(true));
    o.store.receive(upd::Status{Status::completion}, [](State &s) { s.status = Status::completion; });

    // Typing changes the text: the panel stays.
    o.wait(kCaretThrottle);
    o.skip();
    o.xcode.type("x");
    o.settle();
    // Matches the first Position action whatever its payload, because the caret after typing is
    // only known from the model.
    o.store.receiveWhere([](const Action &a) { return std::holds_alternative<upd::Position>(a); },
                         [&](State &s) {
                             s.position = o.caret();
                             s.positionKnown = true;
                             s.lastMove = CaretMove::inText;
                         });
    const long long typed = textHash(o.xcode.text());
    o.store.receive(upd::HashValue{typed}, [&](State &s) { s.elementHashValue = typed; });

    // Two moves inside the window: only the latest arrives, when the window closes.
    o.xcode.select({2, 2});
    o.xcode.select({8, 8});
    o.settle();
    EXPECT_EQ(o.state().status, Status::completion);
    o.wait(kCaretThrottle);
    const Point moved = o.caret();
    o.store.receive(upd::Position{moved}, [&](State &s) { s.position = moved; });
    // The hash equals the typed one, so the move happened without typing; in completion that sends
    // Show idle, which then sends Status idle.
    o.store.receive(upd::HashValue{typed});
    o.store.receive(act::Show{Show::idle});
    o.store.receive(upd::Status{Status::idle}, [](State &s) { s.status = Status::idle; });
    o.skip();
    EXPECT_EQ(o.state().status, Status::idle);
    EXPECT_EQ(o.state().position, moved);
}

// The window moved by (dx, dy), with everything in it.
void moveWindow(ax::XcodeModel &xcode, double dx, double dy) {
    auto g = xcode.geometry();
    for (ax::Rect *r : {&g.windowFrame, &g.editorFrame, &g.markFrame}) {
        r->x += dx;
        r->y += dy;
    }
    g.textOrigin.x += dx;
    g.textOrigin.y += dy;
    xcode.setGeometry(g);
}

TEST(CursorFeature, TheEditorsWindowCarriesTheCaretAndTakesTheOverlayAwayWhileItIsOffTheScreen) {
    Overlay o({.text = "let a = 1\nlet b = 2\n"});
    // Without the color follower only caret and window actions are produced, so the received
    // sequence below stays exact.
    o.deps.color.followSelection = nullptr; // only the caret here
    o.xcode.activate();
    o.xcode.focusEditor();
    o.settle();
    o.xcode.select({12, 12});
    o.store.send(act::Setup{});
    o.skip();
    const Point before = o.caret();

    // Moved: the caret where the window took it, carried (the content keeps up, it does not glide).
    moveWindow(o.xcode, 100, 50);
    o.desktop->post(o.xcode.window(), ax::notification::windowMoved);
    o.settle();
    const Point carried = o.caret();
    // The caret moves by the same 100 points as the window, which proves it was carried along and
    // not read from the old geometry.
    EXPECT_EQ(carried.x, before.x + 100);
    o.store.receive(upd::Position{carried, CaretMove::withWindow}, [&](State &s) {
        s.position = carried;
        s.lastMove = CaretMove::withWindow;
    });
    // No state change is expected here, because the window was already marked as shown.
    o.store.receive(upd::EditorWindow{true});

    // Another workspace shown: away; back, where the window is now.
    o.desktop->post(o.xcode.window(), ax::notification::windowHidden);
    o.settle();
    o.store.receive(upd::EditorWindow{false}, [](State &s) { s.editorWindowShown = false; });
    // The window moves while hidden; on showing, the caret is read from the new place, 30 points
    // further left.
    moveWindow(o.xcode, -30, 0);
    o.desktop->post(o.xcode.window(), ax::notification::windowShown);
    o.settle();
    const Point back = o.caret();
    o.store.receive(upd::Position{back, CaretMove::withWindow}, [&](State &s) { s.position = back; });
    o.store.receive(upd::EditorWindow{true}, [](State &s) { s.editorWindowShown = true; });
    // Minimised and restored alike.
    o.desktop->post(o.xcode.window(), ax::notification::windowMiniaturized);
    o.settle();
    o.store.receive(upd::EditorWindow{false}, [](State &s) { s.editorWindowShown = false; });
    o.desktop->post(o.xcode.window(), ax::notification::windowDeminiaturized);
    o.settle();
    // The position after restoring matches the one before minimising, so the state is left
    // unchanged.
    o.store.receive(upd::Position{back, CaretMove::withWindow});
    o.store.receive(upd::EditorWindow{true}, [](State &s) { s.editorWindowShown = true; });

    // A move inside the text glides again.
    o.wait(kCaretThrottle);
    o.xcode.select({2, 2});
    o.wait(kCaretThrottle);
    const Point typed = o.caret();
    o.store.receive(upd::Position{typed}, [&](State &s) {
        s.position = typed;
        s.lastMove = CaretMove::inText;
    });
    o.skip();
}

TEST(CursorFeature, TheCommandLineTakesTheKeyboardAndIdleGivesItBackOnlyWhileEditorOrProgramIsInFront) {
    Overlay o;
    o.xcode.activate();
    o.settle();
    o.store.send(act::Show{Show::toggle});
    o.store.receive(upd::Status{Status::command}, [](State &s) { s.status = Status::command; });
    o.settle();
    // Opening the command line activates this program once, so the overlay gets keyboard input.
    EXPECT_EQ(o.activatedSelf, 1);
    // Drops the activation notice the hub produced for this program; the test does not assert on
    // it.
    o.store.skipReceivedActions(); // the activation of this program, as the hub saw it
    EXPECT_EQ(o.hub->runningApp()->bundleIdentifier, tw::cursor::testing::kOwnIdentifier);

    o.store.send(act::Show{Show::idle});
    o.store.receive(upd::Status{Status::idle}, [](State &s) { s.status = Status::idle; });
    o.skip();
    // Going idle hands the front position back to the editor.
    EXPECT_TRUE(ax::isXcode(*o.hub->runningApp()));

    // While another application is in front, opening and closing activates nobody.
    o.desktop->activate(o.other.processIdentifier);
    o.skip();
    o.store.send(act::Show{Show::toggle});
    o.skip();
    EXPECT_EQ(o.state().status, Status::command);
    o.store.send(act::Show{Show::toggle});
    o.skip();
    EXPECT_EQ(o.state().status, Status::idle);
    EXPECT_EQ(o.activatedSelf, 1);
    EXPECT_EQ(o.hub->runningApp()->bundleIdentifier, "org.example.Other");
}

TEST(CursorFeature, NoApplicationRecordedActivatesNothing) {
    // No application is activated before the toggle, so there is nothing recorded to go back to
    // and nothing is activated.
    Overlay o;
    o.store.send(act::Show{Show::toggle});
    o.store.receive(upd::Status{Status::command}, [](State &s) { s.status = Status::command; });
    o.settle();
    EXPECT_EQ(o.activatedSelf, 0);
}

} // namespace
