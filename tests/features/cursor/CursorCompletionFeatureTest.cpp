/*
 * Drives the completion feature's reducer through a test store and checks what each action does to
 * the state, to the shared record file, to the editor's buttons and text, and to a single journal.
 * World wires the reducer's dependencies: a trust callback, an observer and analytics that all
 * write into that one journal, an app-group client over a temporary file, and an in-memory
 * desktop. Each test sends actions, names the effects it expects back, calls finish, and then
 * compares the journal. Because the trust checks, observer calls and analytics lines share one
 * ordered list, each journal comparison checks their order as well as their content.
 */
#include "features/cursor/CursorCompletionFeature.h"
#include "accessibility/DesktopFixture.h"
#include "base/StringHelpers.h"
#include "support/AppGroupClient.h"
#include "testing/DurableFaults.h"
#include "testing/Fakes.h"
#include "testing/TempDir.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tw;
using namespace tw::cursorcompletion;
using tw::testing::Journal;
using Entries = std::vector<std::string>;

namespace {

// Turns each observer call into one journal line, so a test can see exactly where the observer's
// calls fall among the trust checks and the analytics lines.
class FakeObserver : public CompletionObserver {
public:
    // The observer keeps a reference to the journal, so the journal must outlive it. In World the
    // journal is declared before deps.
    explicit FakeObserver(Journal &journal) : m_journal(journal) {}
    void start() override { m_journal.add("start"); }
    void stop() override { m_journal.add("stop"); }
    void notifyAccepted(const std::string &uuid) override { m_journal.add("accepted " + uuid); }
    void notifyRejected(const std::string &uuid) override { m_journal.add("rejected " + uuid); }

private:
    Journal &m_journal;
};

// Builds a completion whose display text and text are the same. Its docVersion is 3, its position
// is at character 4 of `line`, and its range covers characters 0 to 4 of that same line.
Completion item(std::string text, std::string uuid = "u", std::int64_t line = 0) {
    Completion c;
    c.displayText = text;
    c.docVersion = 3;
    c.position = {line, 4};
    c.range = {{line, 0}, {line, 4}};
    // The text is moved only after displayText has copied it. A moved-from string is left
    // unspecified, so swapping these lines would corrupt displayText.
    c.text = std::move(text);
    c.uuid = std::move(uuid);
    return c;
}

// The feature over a store of its own, with a shared record file, recorded analytics and observer
// calls, and an in-memory desktop where the editor can be launched.
struct World {
    // The reducer lambda reads deps through `this` on every call. The constructor body can
    // therefore fill deps after the store is built, as long as no action is sent before the body
    // finishes.
    explicit World(State initial = {})
        : store(std::move(initial), [this](State &s, const Action &a) { return reduce(s, a, deps); }) {
        // Reads `trusted` at call time, so a test can change w.trusted between sends and the next
        // check sees the new value.
        deps.isTrusted = [this](bool prompt) {
            journal.add(prompt ? "trust prompt" : "trust check");
            return trusted;
        };
        deps.observer = std::make_shared<FakeObserver>(journal);
        deps.appGroup = &appGroup;
        deps.analytics = &analytics;
        // Captures the desktop pointer by value, so the callback keeps the desktop alive. Each
        // call asks which application is active at that moment.
        deps.activeXcode = [d = desktop] { return ax::AccessibilityApplication::activeXcode(*d, *d); };
    }

    // Returns nullopt when the key is absent, which keeps "never written or removed" apart from a
    // record that was written empty.
    std::optional<std::string> record() const {
        if (!appGroup.exist(Key::acceptCompletion))
            return std::nullopt;
        return appGroup.get(Key::acceptCompletion, Data{}).bytes;
    }

    tw::testing::TempDir dir;
    AppGroupClient appGroup{dir / "AppGroup.json"};
    Journal journal;
    tw::testing::FakeAnalytics analytics{journal};
    // The in-memory desktop posts its work to this scheduler. It is declared before `desktop` so
    // that it already exists when create is called.
    tw::testing::TestScheduler desktopLoop;
    std::shared_ptr<ax::InMemoryAccessibility> desktop = ax::InMemoryAccessibility::create(desktopLoop);
    bool trusted = true;
    Deps deps;
    tw::testing::TestStore<State, Action> store;
};

// Sets only the list and the index. Every other field keeps its default, including serverState,
// which the tests treat as already running.
State listed(std::vector<Completion> completions, int selected = 0) {
    State s;
    s.completions = std::move(completions);
    s.selected = selected;
    return s;
}

// "a", "", "a", "b" become "a" (uuid 1) and "b" (uuid 4): the empty text is dropped, only the
// first of the equal texts is kept, and the selection returns to 0. The stale "{}" record is
// removed.
TEST(CursorCompletionFeature, ANewListKeepsTheFirstOfEqualTextsAndDropsTheStaleRecord) {
    World w(listed({item("old")}, 0));
    w.store.send(upd::Selected{1}, [](State &s) { s.selected = 1; });
    w.appGroup.set(Data{"{}"}, Key::acceptCompletion);

    w.store.send(upd::Completions{{item("a", "1"), item("", "2"), item("a", "3"), item("b", "4")}},
                 [](State &s) {
                     s.completions = {item("a", "1"), item("b", "4")};
                     s.selected = 0;
                 });
    w.store.receive(dlg::Show{true});
    w.store.receive(upd::ServerState{ServerState::running});
    w.store.finish();
    EXPECT_EQ(w.record(), std::nullopt);
    EXPECT_EQ(w.journal.entries(), (Entries{"log screen_view item_id=show.completion.show"}));
}

// The only item has empty text, so the list ends up empty and the panel is hidden. The server
// state still moves from notSignedIn to running, and the screen view is logged even though the
// panel is hidden.
TEST(CursorCompletionFeature, AnEmptyListHidesThePanelAndMarksTheServerRunning) {
    State initial = listed({item("a")});
    initial.serverState = ServerState::notSignedIn;
    World w(initial);
    w.store.send(upd::Completions{{item("")}}, [](State &s) { s.completions.clear(); });
    w.store.receive(dlg::Show{false});
    w.store.receive(upd::ServerState{ServerState::running},
                    [](State &s) { s.serverState = ServerState::running; });
    w.store.finish();
    EXPECT_EQ(w.journal.entries(), (Entries{"log screen_view item_id=show.completion.show"}));
}

// With 3 items and a running server, next from 0 gives 1 and next from 2 wraps to 0, while
// previous from 0 wraps to 2. With 0 items, previous gives -1 and next gives 0. When the server is
// not running, the selection stays where it was and nothing is logged.
TEST(CursorCompletionFeature, SelectionWrapsAroundAndWaitsForARunningServer) {
    struct Row {
        int count;
        int from;
        bool next;
        ServerState server;
        int to;
    };
    const std::vector<Row> rows{
        {3, 0, true, ServerState::running, 1},     {3, 2, true, ServerState::running, 0},
        {3, 0, false, ServerState::running, 2},    {3, 2, false, ServerState::running, 1},
        {0, 0, false, ServerState::running, -1},   {0, 0, true, ServerState::running, 0},
        {3, 1, true, ServerState::notSignedIn, 1}, {3, 1, false, ServerState::unknown, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.count << " items, from " << row.from << (row.next ? " next" : " pre"));
        // The state is built directly rather than through upd::Completions, so the equal texts
        // here are not filtered.
        State initial = listed(std::vector<Completion>(row.count, item("x")), row.from);
        initial.serverState = row.server;
        World w(initial);
        Action op = row.next ? Action(act::SelectNext{}) : Action(act::SelectPre{});
        // The closure states the expected state. For rows whose server is not running it writes
        // back the unchanged index.
        w.store.send(op, [&](State &s) { s.selected = row.to; });
        w.store.finish();
        Entries logged;
        if (row.server == ServerState::running)
            logged.push_back(std::string("log select_content item_id=click.completion.") +
                             (row.next ? "selectNext" : "selectPre"));
        EXPECT_EQ(w.journal.entries(), logged);
    }
}

// Setup runs first so the observer is started and hears the accept. The record is checked to be
// compact JSON with "/" written as "\/", and removeNewline trims the trailing blank lines from the
// text.
TEST(CursorCompletionFeature, AcceptHandsTheRecordToTheExtensionThenPressesItsCommand) {
    for (bool removeNewline : {false, true}) {
        SCOPED_TRACE(removeNewline ? "remove newline" : "keep newline");
        State initial = listed({item("one"), item("let url = \"a/b\"\n  \n", "u2")}, 1);
        initial.removeNewline = removeNewline;
        World w(initial);
        w.store.send(act::Setup{}, [](State &s) { s.observing = true; });
        ax::XcodeModel xcode(w.desktop);
        xcode.activate();

        w.store.send(act::Accept{});
        w.store.receive(upd::Accepted{});
        w.store.finish();

        auto record = w.record();
        ASSERT_TRUE(record);
        // Newlines inside the text are JSON escapes, so any raw newline would mean the record is
        // not compact.
        EXPECT_EQ(record->find('\n'), std::string::npos) << *record; // compact
        EXPECT_NE(record->find(R"(a\/b)"), std::string::npos) << *record;
        auto json = nlohmann::json::parse(*record);
        Completion expected = item("let url = \"a/b\"\n  \n", "u2");
        if (removeNewline)
            expected.text = "let url = \"a/b\"";
        EXPECT_EQ(json.get<Completion>(), expected);
        // Six keys: displayText, docVersion, position, range, text and uuid.
        EXPECT_EQ(json.size(), 6u);
        EXPECT_EQ(xcode.presses(), Entries{"Accept Suggestion"});
        EXPECT_EQ(w.journal.entries(), (Entries{"trust check", "start", "accepted u2",
                                                "log select_content item_id=click.completion.accept"}));
    }
}

// A suggestion lands only in the text it was made for: when the lines it replaces read differently
// now (typed on, moved), accepting it is refused and logged; a change elsewhere does not matter.
TEST(CursorCompletionFeature, AcceptRefusesASuggestionWhoseLinesChangedSinceItWasMade) {
    const std::string made = "func f() {\n    \n}\n";
    struct Row {
        std::string name;
        std::string now;
        bool accepted;
    };
    const std::vector<Row> rows{
        {"unchanged", made, true},
        {"typed on another line", made + "// more\n", true},
        {"typed on its line", "func f() {\n    x\n}\n", false},
        {"moved down a line", "\n" + made, false},
        {"cut short", "func f() {\n", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        State initial = listed({item("    return 1", "u1", 1)});
        initial.basis = {ChunkedText(made)};
        World w(initial);
        ax::XcodeModel xcode(w.desktop, {.text = row.now});
        xcode.activate();
        xcode.focusEditor();
        w.store.send(act::Accept{});
        if (row.accepted)
            w.store.receive(upd::Accepted{});
        w.store.finish();
        EXPECT_EQ(w.record().has_value(), row.accepted);
        EXPECT_EQ(xcode.presses().size(), row.accepted ? 1u : 0u);
        // Journal lines appear only for an accepted row. A refused accept writes no record,
        // presses nothing and adds nothing to the journal.
        EXPECT_EQ(w.journal.entries().empty(), !row.accepted);
        // The same verdict comes with a different suggestion text, so fitsText depends on the
        // range's line, not on what the suggestion says.
        EXPECT_EQ(fitsText(item("x", "u", 1), made, row.now), row.accepted);
    }
}

// No Setup was sent, so the journal holds only the analytics line. The record is still written
// even though the active application is not the editor.
TEST(CursorCompletionFeature, AcceptAwayFromTheEditorWritesTheRecordButPressesNothing) {
    World w(listed({item("a", "u1")}));
    ax::XcodeModel xcode(w.desktop, {.text = "x\n"});
    auto other = w.desktop->launch("org.example.Other", "Other");
    w.desktop->activate(other.processIdentifier);

    w.store.send(act::Accept{});
    w.store.receive(upd::Accepted{});
    w.store.finish();
    EXPECT_TRUE(w.record());
    EXPECT_TRUE(xcode.presses().empty());
    EXPECT_EQ(xcode.text(), "x\n");
    EXPECT_EQ(w.journal.entries(), (Entries{"log select_content item_id=click.completion.accept"}));
}

TEST(CursorCompletionFeature, WithoutTheExtensionsCommandAcceptWritesTheEditorLine) {
    World w(listed({item("    two\n    three", "u1", 2)}));
    ax::XcodeModel xcode(w.desktop, {.text = "zero\none\ntw\nfour", .commands = {}});
    xcode.activate();
    xcode.focusEditor();

    w.store.send(act::Accept{});
    w.store.receive(upd::Accepted{});
    w.store.receive(act::AcceptByAX{});
    w.store.finish();
    EXPECT_EQ(xcode.text(), "zero\none\n    two\n    three\nfour");
    EXPECT_TRUE(w.record()); // the record was written before the press was tried
}

// Covers a selection of -1, a selection one past the last item, and a server that is not signed
// in.
TEST(CursorCompletionFeature, OperationsWithoutASelectionOrAServerDoNothing) {
    const std::vector<std::pair<std::string, State>> cases{
        {"selection -1", listed({}, -1)},
        {"selection past the end", listed({item("a")}, 1)},
        {"not signed in",
         [] {
             State s = listed({item("a")});
             s.serverState = ServerState::notSignedIn;
             return s;
         }()},
    };
    for (const auto &[name, initial] : cases) {
        SCOPED_TRACE(name);
        World w(initial);
        ax::XcodeModel xcode(w.desktop, {.text = "a", .commands = {}});
        xcode.activate();
        xcode.focusEditor();
        // No expected closure is given, so finish also checks that none of the three actions
        // changed the state or produced an effect.
        for (Action a : {Action(act::Accept{}), Action(act::AcceptByAX{}), Action(act::Reject{})})
            w.store.send(a);
        w.store.finish();
        EXPECT_FALSE(w.record());
        EXPECT_EQ(xcode.text(), "a");
        EXPECT_TRUE(w.journal.entries().empty());
    }
}

// Before Setup the observer is not started, so a reject only logs. After Setup, the observer hears
// the selected item's uuid (u2) before the log line.
TEST(CursorCompletionFeature, RejectTellsTheObserverAndLogs) {
    World w(listed({item("a", "u1"), item("b", "u2")}, 1));
    w.store.send(act::Reject{});
    w.store.finish();
    EXPECT_EQ(w.journal.entries(), (Entries{"log select_content item_id=click.completion.reject"}));

    w.store.send(act::Setup{}, [](State &s) { s.observing = true; });
    w.store.send(act::Reject{});
    w.store.finish();
    EXPECT_EQ(w.journal.entries(),
              (Entries{"log select_content item_id=click.completion.reject", "trust check", "start",
                       "rejected u2", "log select_content item_id=click.completion.reject"}));
}

// When untrusted, Setup checks and then prompts, leaves observing false and starts nothing. When
// trusted, every Setup checks and starts the observer again, even if it is already observing. Only
// the first Disable stops it.
TEST(CursorCompletionFeature, SetupAsksForTrustAndStartsTheObserverAgainUntilDisabled) {
    World w;
    w.trusted = false;
    w.store.send(act::Setup{});
    EXPECT_EQ(w.journal.entries(), (Entries{"trust check", "trust prompt"}));

    w.trusted = true;
    w.store.send(act::Setup{}, [](State &s) { s.observing = true; });
    w.store.send(act::Setup{}); // started again
    w.store.send(act::Disable{}, [](State &s) { s.observing = false; });
    w.store.send(act::Disable{});
    w.store.send(act::Setup{}, [](State &s) { s.observing = true; });
    EXPECT_EQ(w.journal.entries(), (Entries{"trust check", "trust prompt", "trust check", "start",
                                            "trust check", "start", "stop", "trust check", "start"}));
}

// Disable also clears the list, resets the selection to 0 and sets the status to normal, so the
// Accept that follows finds nothing to act on.
TEST(CursorCompletionFeature, DisablingDropsTheSuggestionsNobodyAnswersForAnyMore) {
    World w(listed({item("a", "u1"), item("b", "u2")}, 1));
    w.store.send(act::Setup{}, [](State &s) { s.observing = true; });
    w.store.send(upd::Status{Status::inProgress}, [](State &s) { s.status = Status::inProgress; });
    w.store.send(act::Disable{}, [](State &s) {
        s.observing = false;
        s.completions.clear();
        s.selected = 0;
        s.status = Status::normal;
    });
    w.store.send(act::Accept{}); // nothing left to accept
    w.store.finish();
    EXPECT_EQ(w.journal.entries(), (Entries{"trust check", "start", "stop"}));
}

// The record is written as the JSON encoder writes it (sorted keys, compact), with every "/" as
// "\/": the same bytes for quotes, backslashes, control characters, and text beyond ASCII.
TEST(CursorCompletionFeature, TheRecordIsWhatTheJsonEncoderWrites) {
    // The inputs are plain text, quotes with a backslash and slashes, control characters, bytes
    // beyond ASCII, and the empty string. The uuid "u/1" and the negative docVersion exercise the
    // escaping and the number output too.
    const std::vector<std::string> texts{
        "let a = 1",
        "say(\"hi\") // a\\b/c",
        std::string("tab\tnew\nline\rcr\bbs\ffeed") + '\x01' + '\x1f' + '\x7f',
        "\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80 \xef\xbf\xbd",
        "",
    };
    for (const auto &text : texts) {
        Completion c = item(text, "u/1");
        c.displayText = "d " + text;
        c.docVersion = -3;
        c.position = {7, 9};
        c.range = {{1, 2}, {3, 4}};
        const auto record = encodeRecord(c);
        ASSERT_TRUE(record) << text;
        EXPECT_EQ(*record, replacingAll(nlohmann::json(c).dump(), "/", "\\/")) << text;
    }
    // The second argument replaces the text that gets written: "a\n  " is written as "a".
    const auto trimmed = encodeRecord(item("a\n  ", "u"), std::string_view("a"));
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(nlohmann::json::parse(*trimmed)["text"], "a");
}

TEST(CursorCompletionFeature, ASuggestionThatCannotBeEncodedIsNeitherWrittenNorPressed) {
    // The text holds a byte that the JSON encoder rejects, so encodeRecord returns no record and
    // the accept stops before writing, pressing or logging anything.
    World w(listed({item("bad \xff byte")}));
    ax::XcodeModel xcode(w.desktop);
    xcode.activate();
    EXPECT_FALSE(encodeRecord(item("bad \xff byte")));
    w.store.send(act::Accept{});
    w.store.finish();
    EXPECT_FALSE(w.record());
    EXPECT_TRUE(xcode.presses().empty());
    EXPECT_TRUE(w.journal.entries().empty());
}

TEST(CursorCompletionFeature, ReplacingAnEditorLine) {
    struct Row {
        std::string text;
        std::int64_t line;
        std::string suggestion;
        std::optional<std::string> result;
    };
    const std::vector<Row> rows{
        {"a\nb\nc", 1, "x\ny", "a\nx\ny\nc"},
        {"a\nb\n", 2, "x", "a\nb\nx"}, // the empty last line is a line
        {"", 0, "x\n", "x\n"},
        {"a\nb", 2, "x", std::nullopt},
        {"a", -1, "x", std::nullopt},
    };
    for (const auto &row : rows)
        EXPECT_EQ(replacingLine(row.text, row.line, row.suggestion), row.result) << row.text;
}

} // namespace

namespace {

// An accept whose record cannot be written inserts nothing and says why in the panel's state: the
// suggestion stays offered, nothing is pressed, the server hears of no accept. Every fault of the
// record's write is tried, a large suggestion (its own data file) too.
TEST(CursorCompletionFeature, AnAcceptWhoseRecordCannotBeWrittenSaysWhyAndLeavesTheSuggestion) {
    // The two sizes, 40 bytes and 400 KiB, are compared against plist::kInlineData to decide
    // whether a second write happens.
    for (const std::size_t size : {std::size_t(40), std::size_t(400 * 1024)}) {
        for (const auto &c : tw::testing::faultTable()) {
            SCOPED_TRACE(c.name() + " " + std::to_string(size) + " bytes");
            World w(listed({item(std::string(size, 'x'), "u1")}));
            // The shared file is there already (its mode is kept on each write).
            ASSERT_TRUE(w.appGroup.setChecked(Data{"earlier"}, Key::acceptCompletion));
            ASSERT_TRUE(w.appGroup.removeChecked(Key::acceptCompletion));
            w.store.send(act::Setup{}, [](State &s) { s.observing = true; });
            ax::XcodeModel xcode(w.desktop);
            xcode.activate();
            // A second write is made only for a large suggestion (its data file, then the settings).
            const bool secondWrite = size > plist::kInlineData;
            // An accept still succeeds when the fault strikes after the rename, or when the fault
            // targets the second write of a small suggestion, which never makes a second write.
            // For example, 40 bytes with write nth 2 means the fault never fires.
            const bool fails = !c.afterRename && !(c.fault.call == tw::durable::Call::write &&
                                                   c.fault.nth == 2 && !secondWrite);
            {
                // The fault lives only for this block, so the retry below runs without it.
                tw::testing::InjectedFault fault(c.fault);
                w.store.send(act::Accept{});
                if (!fails) {
                    w.store.receive(upd::Accepted{});
                    w.store.finish();
                    EXPECT_EQ(xcode.presses(), Entries{"Accept Suggestion"});
                    continue;
                }
                // The test accepts any AcceptResult and copies its actual error into the expected
                // state. The message is then checked by substrings: the errno text and "could not
                // be accepted".
                w.store.receiveWhere(
                    [](const Action &a) { return std::holds_alternative<upd::AcceptResult>(a); },
                    [&](State &s) { s.acceptError = w.store.state().acceptError; });
                w.store.finish();
                const std::string &why = w.store.state().acceptError;
                EXPECT_NE(why.find(std::strerror(c.fault.error)), std::string::npos) << why;
                EXPECT_NE(why.find("could not be accepted"), std::string::npos) << why;
            }
            EXPECT_EQ(w.store.state().completions.size(), 1u);
            EXPECT_FALSE(w.record());
            EXPECT_TRUE(xcode.presses().empty());
            // Only Setup's entries remain: the server heard of no accept and nothing was logged.
            EXPECT_EQ(w.journal.entries(), (Entries{"trust check", "start"}));
            // The next accept clears it and goes through.
            w.store.send(act::Accept{}, [](State &s) { s.acceptError.clear(); });
            w.store.receive(upd::Accepted{});
            w.store.finish();
            EXPECT_TRUE(w.record());
        }
    }
}

} // namespace
