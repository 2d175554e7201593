/*
 * Checks how the active-application hub turns accessibility notifications and workspace
 * activations from the in-memory desktop into its subjects. Every subject of the hub is recorded
 * as a short string, in delivery order, into one list. Each test drives the modelled editor
 * application or the desktop and then calls `take()`. `take()` settles the virtual main loop and
 * the queued executor and returns what was sent. Other tests inspect the notifications registered
 * on the hub's observer, the replacement of that observer, and the moment the editor element is
 * set. The last test runs the hub on real threads.
 */
#include "DesktopFixture.h"

#include "accessibility/XcodeQueries.h"

#include <algorithm>
#include <condition_variable>
#include <set>
#include <thread>

using namespace tw::ax;
using tw::Subscription;
using tw::ax::testing::Desktop;
using Events = std::vector<std::string>;

namespace {

// How a recorded event names an element.
std::string label(const AXUIElement &e) {
    // Gives short names so the expected lists stay readable. The source-editor test comes first,
    // and any element that is not an editor, mark or list falls back to its accessibility role, as
    // the window events show.
    if (e.isSourceEditor())
        return "editor";
    if (isLocationMark(e))
        return "mark";
    if (e.identifier() == "_NS:8")
        return "list";
    return e.role();
}

// A desktop with the editor, another application and a hub whose subjects are all recorded.
struct World : Desktop {
    // Built from the fixture's platform: main-thread work waits on the virtual scheduler and
    // background work waits in the queue executor, so nothing the hub posts runs until `settle()`.
    std::shared_ptr<ActiveApplication> hub = ActiveApplication::create(platform());
    XcodeModel xcode{desktop, {.document = "file:///p/main.c", .text = "int x;\n"}};
    // A second application, used as the other side of activation switches.
    RunningApplication other = desktop->launch("org.example.Other", "Other");
    // Guards `events`, because each sink appends from whichever thread delivers to it.
    std::mutex mutex;
    Events events;
    // Held for the whole life of the World, so every sink stays attached while a test runs.
    std::vector<Subscription> subscriptions;

    World() {
        // Every sink records through this one lambda, so the list keeps a single order across all
        // subjects.
        auto add = [this](std::string e) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        };
        subscriptions.push_back(
            hub->activeSubject.sink([add](auto &a) { add("active:" + a.localizedName); }));
        subscriptions.push_back(
            hub->deactiveSubject.sink([add](auto &a) { add("deactive:" + a.localizedName); }));
        subscriptions.push_back(hub->uiElementChangeSubject.sink(
            [add](auto &app) { add("uiElementChange:" + app.process().localizedName); }));
        // The payload pairs the application with the changed element: recorded as the process
        // name, a slash and the element's label.
        subscriptions.push_back(hub->valueChangeSubject.sink([add](auto &p) {
            add("valueChange:" + p.first.process().localizedName + "/" + label(p.second));
        }));
        subscriptions.push_back(hub->completionTableSubject.sink(
            [add](auto &p) { add("completionTable:" + label(p.first) + (p.second ? "/true" : "/false")); }));
        subscriptions.push_back(hub->selectSubject.sink([add](auto &e) { add("select:" + label(e)); }));
        subscriptions.push_back(
            hub->locationMarkSubject.sink([add](auto &e) { add("locationMark:" + label(e)); }));
        // A true flag is recorded as shown and false as minimised. The window test checks which
        // notifications give which.
        subscriptions.push_back(hub->windowSubject.sink(
            [add](auto &p) { add("window:" + label(p.first) + (p.second ? "/shown" : "/minimised")); }));
    }

    // Lets everything posted so far be handled, and returns what the subjects sent meanwhile.
    Events take() {
        // Settles before locking: the jobs run here call `add`, which takes the same non-recursive
        // mutex, so holding it during `settle()` would deadlock.
        settle();
        std::lock_guard lock(mutex);
        // Empties the list, so each call returns only what arrived since the previous call.
        return std::exchange(events, {});
    }

    // Registers a notification on the hub's current observer, as a test of rows the hub itself
    // never registers for.
    void observe(const AXUIElement &element, std::string_view name) {
        // An ASSERT inside a void helper returns only from the helper; the row's expectation then
        // still runs.
        ASSERT_TRUE(hub->appObserver());
        ASSERT_TRUE(hub->appObserver()->addNotification(element, name));
    }

    bool registered(const AXUIElement &element, const std::string &name) const {
        // Looks only at registrations made in the modelled application's process, and matches
        // element and notification name together.
        for (const auto &[e, n] : desktop->registrations(xcode.app().processIdentifier)) {
            if (e == element && n == name)
                return true;
        }
        return false;
    }
};

TEST(ActiveApplication, FollowsAnEditingSession) {
    World w;
    // Activation alone gives the activation and a focus change, in that order.
    w.xcode.activate();
    EXPECT_EQ(w.take(), (Events{"active:Xcode", "uiElementChange:Xcode"}));
    w.xcode.focusEditor();
    EXPECT_EQ(w.take(), (Events{"uiElementChange:Xcode", "select:editor"}));
    w.xcode.type("y");
    // One keystroke gives three events: the value change first, then the selection and the
    // location mark that follow it.
    EXPECT_EQ(w.take(), (Events{"valueChange:Xcode/editor", "select:editor", "locationMark:mark"}));
    w.xcode.select({0, 3});
    EXPECT_EQ(w.take(), (Events{"select:editor", "locationMark:mark"}));
    w.xcode.showCompletionList({"int", "interface"});
    w.xcode.hideCompletionList();
    // Both list events arrive in one `take()`, because nothing is settled between showing and
    // hiding.
    EXPECT_EQ(w.take(), (Events{"completionTable:list/true", "completionTable:list/false"}));
    // Switching applications sends the deactivation of the old one before the activation of the
    // new one.
    w.desktop->activate(w.other.processIdentifier);
    EXPECT_EQ(w.take(), (Events{"deactive:Xcode", "active:Other"}));
    // The editor element survives the switch, while the running application moves to the new one
    // and the previous one is kept as the last.
    EXPECT_EQ(w.hub->editorElement(), w.xcode.editor());
    EXPECT_EQ(w.hub->runningApp(), w.other);
    EXPECT_EQ(w.hub->lastRunningApp(), w.xcode.app());
}

// Each row gets a fresh World. Its arrange step runs, and the events of that step are discarded.
// Only what the act step produces is compared.
TEST(ActiveApplication, EveryRowOfTheNotificationTable) {
    struct Row {
        std::string name;
        std::function<void(World &)> arrange;
        std::function<void(World &)> act;
        Events expected;
    };
    // These two are static so that the captureless row lambdas can call them by name; `ownApp` is
    // used only as a row member and needs no such storage.
    static const auto activate = [](World &w) { w.xcode.activate(); };
    static const auto editing = [](World &w) {
        w.xcode.activate();
        // Lets the activation be handled before the focus change is posted.
        w.settle();
        w.xcode.focusEditor();
    };
    const auto ownApp = [](World &w) {
        w.xcode.activate();
        w.xcode.showCompletionList({"a"});
        w.settle();
        // Launches and activates an application with the platform's own bundle identifier, so this
        // program is in front when the act step runs.
        w.desktop->activate(w.desktop->launch("fun.orvenna.Tarnwick", "Tarnwick").processIdentifier);
    };
    const std::vector<Row> rows{
        {"focus to a focused source editor",
         activate,
         [](World &w) { w.xcode.focusEditor(); },
         {"uiElementChange:Xcode", "select:editor"}},
        {"focus to a source editor that does not report itself focused",
         [](World &w) {
             w.xcode.activate();
             // The editor claims not to be focused, and the expected list for this row is empty.
             w.desktop->set(w.xcode.editor(), "AXFocused", false);
         },
         [](World &w) { w.xcode.focusEditor(); },
         {}},
        {"focus to anything else", activate, [](World &w) { w.xcode.focus(w.xcode.window()); }, {}},
        {"activation of the editor", {}, activate, {"active:Xcode", "uiElementChange:Xcode"}},
        {"activation of another application",
         activate,
         [](World &w) { w.desktop->activate(w.other.processIdentifier); },
         {"deactive:Xcode", "active:Other"}},
        {"activation without an application",
         activate,
         [](World &w) {
             // Workspace notifications that carry no application are dropped, for deactivation as
             // well as activation.
             w.desktop->postWorkspaceNotification(
                 {WorkspaceNotificationName::didActivateApplication, std::nullopt});
             w.desktop->postWorkspaceNotification(
                 {WorkspaceNotificationName::didDeactivateApplication, std::nullopt});
         },
         {}},
        {"activation of a process that is gone",
         activate,
         [](World &w) {
             // An activation naming a process the desktop never launched sends nothing.
             w.desktop->postWorkspaceNotification({WorkspaceNotificationName::didActivateApplication,
                                                   RunningApplication{4242, "g.h.o", "Ghost"}});
         },
         {}},
        {"typing in the editor",
         editing,
         [](World &w) { w.xcode.type("z"); },
         {"valueChange:Xcode/editor", "select:editor", "locationMark:mark"}},
        {"moving the selection",
         editing,
         [](World &w) {
             w.xcode.select({1, 1});
         },
         {"select:editor", "locationMark:mark"}},
        {"a selection that leaves the indicator's text unchanged",
         editing,
         [](World &w) { w.desktop->post(w.xcode.editor(), "AXSelectedTextChanged"); },
         {"select:editor"}},
        {"value change of neither an editor nor the indicator",
         [](World &w) {
             // Registers a value change on the window, which the hub never asks for itself, so the
             // empty expectation shows the hub drops it rather than never seeing it.
             activate(w);
             w.settle();
             w.observe(w.xcode.window(), "AXValueChanged");
         },
         [](World &w) { w.desktop->post(w.xcode.window(), "AXValueChanged"); },
         {}},
        {"typing while another application is in front",
         [](World &w) {
             editing(w);
             w.settle();
             // The editor keeps being observed after another application comes to the front, so
             // typing is still reported in full.
             w.desktop->activate(w.other.processIdentifier);
         },
         [](World &w) { w.xcode.type("z"); },
         {"valueChange:Xcode/editor", "select:editor", "locationMark:mark"}},
        {"completion list shown",
         activate,
         [](World &w) { w.xcode.showCompletionList({"a"}); },
         {"completionTable:list/true"}},
        {"completion list hidden",
         [](World &w) {
             activate(w);
             w.xcode.showCompletionList({"a"});
         },
         [](World &w) { w.xcode.hideCompletionList(); },
         {"completionTable:list/false"}},
        {"completion list hidden while this program is active",
         ownApp,
         [](World &w) { w.xcode.hideCompletionList(); },
         {}},
        {"completion list shown while this program is active",
         ownApp,
         [](World &w) { w.xcode.showCompletionList({"b"}); },
         // showing again first hides the old list, which is not reported either
         {"completionTable:list/true"}},
        {"a container without the list",
         activate,
         [](World &w) {
             // A fresh element with the same identifier as the list is created and removed before
             // anything settles; no completion event may come of it.
             auto fake = w.desktop->addElement(w.xcode.applicationElement(), {{"AXIdentifier", "_NS:8"}});
             w.desktop->post(fake, "AXCreated");
             w.desktop->removeElement(fake);
         },
         {}},
        {"a notification the table does not handle",
         [](World &w) {
             activate(w);
             w.settle();
             // The registration sits on the application element, so a title change posted on the
             // window still reaches the hub.
             w.observe(w.xcode.applicationElement(), "AXTitleChanged");
         },
         [](World &w) { w.desktop->post(w.xcode.window(), "AXTitleChanged"); },
         {}},
    };
    for (const auto &row : rows) {
        World w;
        if (row.arrange)
            row.arrange(w);
        // Discards whatever the arrange step caused.
        w.take();
        row.act(w);
        // The row name is streamed into the failure message to tell the rows apart.
        EXPECT_EQ(w.take(), row.expected) << row.name;
    }
}

TEST(ActiveApplication, RegistersTheEditorAndTheIndicatorOnce) {
    World w;
    const auto pid = w.xcode.app().processIdentifier;
    // No focused window at activation: the indicator cannot be found yet.
    w.desktop->setFocusedWindow(pid, std::nullopt);
    // Activation registers the application-level focus, creation, destruction and six window
    // notifications at once.
    w.xcode.activate();
    w.take();
    EXPECT_TRUE(w.registered(w.xcode.applicationElement(), "AXFocusedUIElementChanged"));
    EXPECT_TRUE(w.registered(w.xcode.applicationElement(), "AXCreated"));
    EXPECT_TRUE(w.registered(w.xcode.applicationElement(), "AXUIElementDestroyed"));
    for (const char *window : {"AXWindowMoved", "AXWindowResized", "AXWindowMiniaturized",
                               "AXWindowDeminiaturized", "AXWindowHidden", "AXWindowShown"})
        EXPECT_TRUE(w.registered(w.xcode.applicationElement(), window)) << window;
    // With no focused window the indicator cannot be found, so nothing is registered on it yet.
    EXPECT_FALSE(w.registered(w.xcode.locationMark(), "AXValueChanged"));

    // Focus on an editor that does not report itself focused still registers the indicator.
    w.desktop->setFocusedWindow(pid, w.xcode.window());
    // The editor reports itself unfocused; the hub still finds the indicator through the restored
    // focused window.
    w.desktop->set(w.xcode.editor(), "AXFocused", false);
    w.xcode.focusEditor();
    // The focus change sends nothing, yet the indicator becomes registered.
    EXPECT_TRUE(w.take().empty());
    EXPECT_TRUE(w.registered(w.xcode.locationMark(), "AXValueChanged"));
    EXPECT_FALSE(w.registered(w.xcode.editor(), "AXValueChanged"));

    // Repeated focus changes register nothing twice and deliver each change once.
    w.desktop->set(w.xcode.editor(), "AXFocused", std::nullopt);
    // Focusing twice must not add a second registration, and must not make the next change arrive
    // twice.
    w.xcode.focusEditor();
    w.xcode.focusEditor();
    w.take();
    w.xcode.type("q");
    EXPECT_EQ(w.take(), (Events{"valueChange:Xcode/editor", "select:editor", "locationMark:mark"}));
    // The exact total, so any duplicate registration from the repeated focus would raise it.
    EXPECT_EQ(w.desktop->registrations(pid).size(), 12u);
}

TEST(ActiveApplication, TellsWhenTheEditorsWindowMovesChangesSizeOrIsMinimised) {
    World w;
    w.xcode.activate();
    w.take();
    for (const char *name : {"AXWindowMoved", "AXWindowResized", "AXWindowMiniaturized",
                             "AXWindowDeminiaturized", "AXWindowHidden", "AXWindowShown"})
        w.desktop->post(w.xcode.window(), name);
    // A window is neither editor, mark nor list, so its label is its role.
    const std::string window = "window:" + label(w.xcode.window());
    // Moved, resized, deminiaturised and shown count as shown; miniaturised and hidden count as
    // minimised.
    EXPECT_EQ(w.take(), (Events{window + "/shown", window + "/shown", window + "/minimised",
                                window + "/shown", window + "/minimised", window + "/shown"}));
}

TEST(ActiveApplication, EachActivationOfTheEditorReplacesItsObserver) {
    World w;
    w.xcode.activate();
    w.take();
    w.xcode.focusEditor();
    w.take();
    // A weak pointer, so the test itself does not keep the first observer alive.
    std::weak_ptr<AccessibilityObserver> first = w.hub->appObserver();
    ASSERT_FALSE(first.expired());

    // Deactivation keeps the observer.
    w.desktop->activate(w.other.processIdentifier);
    w.take();
    EXPECT_EQ(w.hub->appObserver(), first.lock());

    // Activation releases it and makes a new one, on which the focused editor is registered again.
    w.xcode.activate();
    w.take();
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(w.hub->appObserver());
    // The editor is registered again on the new observer without a new focus change, and its
    // selection changes are delivered.
    EXPECT_TRUE(w.registered(w.xcode.editor(), "AXSelectedTextChanged"));
    w.xcode.select({2, 2});
    EXPECT_EQ(w.take(), (Events{"select:editor", "locationMark:mark"}));
}

TEST(ActiveApplication, EditorElementIsSetBeforeTheSelectionIsSent) {
    World w;
    std::vector<bool> setFirst;
    // Records, for each selection sent, whether the hub's editor element already equals the sent
    // element.
    auto s = w.hub->selectSubject.sink(
        [&](const AXUIElement &e) { setFirst.push_back(w.hub->editorElement() == e); });
    w.xcode.activate();
    w.take();
    EXPECT_FALSE(w.hub->editorElement());
    w.xcode.focusEditor(); // a focus change sends the editor but does not make it the editor element
    w.take();
    EXPECT_FALSE(w.hub->editorElement());
    w.xcode.select({1, 1});
    w.take();
    // The focus change's selection came before the element was set, and the later selection came
    // after.
    EXPECT_EQ(setFirst, (std::vector<bool>{false, true}));
}

// The hub on real threads: a run loop of its own as the main thread and a thread pool.
TEST(ActiveApplication, DeliversOnTheExecutorsThreads) {
    tw::ThreadPool pool; // outlives the run loop, which dispatches into it until it stops
    tw::RunLoopScheduler runLoop;
    runLoop.start();
    auto desktop = InMemoryAccessibility::create(runLoop);
    // Uses the same platform identifier as the fixture, but a real run loop and thread pool.
    auto hub = ActiveApplication::create(
        Platform{desktop, desktop, desktop, &runLoop, &pool, "fun.orvenna.Tarnwick"});
    XcodeModel xcode(desktop, {.text = "abc"});

    std::mutex mutex;
    std::condition_variable changed;
    Events events;
    std::set<std::thread::id> threads;
    auto record = [&](std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
        threads.insert(std::this_thread::get_id());
        changed.notify_all();
    };
    // Waits until `e` has been recorded at least `count` times. After ten seconds it returns
    // false, so a lost event fails the ASSERT rather than hanging the test.
    auto waitFor = [&](const std::string &e, long count = 1) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return std::count(events.begin(), events.end(), e) >= count; });
    };
    std::vector<Subscription> subs;
    subs.push_back(hub->uiElementChangeSubject.sink([&](auto &) { record("ui"); }));
    subs.push_back(hub->selectSubject.sink([&](auto &) { record("select"); }));
    subs.push_back(hub->valueChangeSubject.sink([&](auto &) { record("value"); }));

    xcode.activate();
    ASSERT_TRUE(waitFor("ui"));
    xcode.focusEditor();
    ASSERT_TRUE(waitFor("select"));
    xcode.type("d");
    ASSERT_TRUE(waitFor("value"));
    // The selection change that follows the edit sets the editor element from a pool thread.
    ASSERT_TRUE(waitFor("select", 2));
    EXPECT_EQ(hub->editorElement(), xcode.editor());
    // Locks again, because pool threads may still be recording when the set is read.
    std::lock_guard lock(mutex);
    // The test's own thread never delivered: every event came from the run loop or the pool.
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

} // namespace
