/*
 * Tests the app's root reducer. `route` forwards one child's action to other children as sent
 * actions, without changing state; a table checks every case. Completion status updates and
 * disabling set the menu icon's busy flag. Start-up fans out setup actions, adding completion
 * setup only when it is enabled in settings. `TestStore` then runs whole exchanges through
 * `reduce`, with fake dependencies (a counting completion observer and a fake updater controller),
 * to check the order of received actions, the state changes each one makes, and that the updater's
 * auto-check flag stops after one round trip.
 */
#include "features/app/AppFeature.h"
#include "testing/EffectInspect.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::app;
using tw::testing::sendsOf;
using tw::testing::TestStore;

namespace {

// The completion and cursor helpers wrap the child action in `cursor::Action`, and both preference
// helpers wrap theirs in `preference::Action`, so the root `Action` holds them at the right
// nesting.
Action completion(cursorcompletion::Action a) {
    return cursor::Action(std::move(a));
}
Action copilot(prefcopilot::Action a) {
    return preference::Action(std::move(a));
}
Action general(prefgeneral::Action a) {
    return preference::Action(std::move(a));
}
// `menuShow` builds the menu's own `act::Show`, which the table routes nowhere. `menuDelegate`
// builds `dlg::Show`, which routes home and chat items to their features.
Action menuShow(menu::Item i) {
    return menu::Action(menu::act::Show{i});
}
Action menuDelegate(menu::Item i) {
    return menu::Action(menu::dlg::Show{i});
}
using K = menu::Item::Kind;
using SS = cursorcompletion::ServerState;

// One routing case: a name for failure messages, the input action, the actions expected to be sent
// in order, and whether `sendsOf` must find them joined as a concatenation.
struct Row {
    const char *name;
    Action in;
    std::vector<Action> out;
    bool concatenated = false;
};

// The settings are set away from the values seen in the setup test below (font 15, "github",
// "dracula", remove-newline on). This makes "completion setup copies settings" prove that its four
// updates are read from state.
State routedState() {
    MemorySettings settings;
    settings.setInt(prefcopilot::kFontSizeKey, 15);
    settings.setString(prefcopilot::kLightThemeKey, "github");
    settings.setString(prefcopilot::kDarkThemeKey, "dracula");
    settings.setBool(prefcopilot::kRemoveNewlineKey, true);
    return initialState(settings, 0, "greeting");
}

TEST(AppRouting, EveryRowOfTheTable) {
    const std::vector<Row> rows{
        {"menu home", menuDelegate(menu::Item::of(K::home)), {home::Action(home::act::Show{})}},
        {"menu chat", menuDelegate(menu::Item::of(K::chat)), {chat::Action(chat::act::Show{})}},
        {"menu other item", menuDelegate(menu::Item::of(K::xcodeRuntimes)), {}},
        {"menu show", menuShow(menu::Item::of(K::home)), {}},
        {"menu quit", menu::Action(menu::act::Quit{}), {}},
        {"menu email",
         menu::Action(menu::dlg::Feedback{menu::Feedback::email}),
         {feedback::Action(feedback::act::Email{})}},
        {"menu github",
         menu::Action(menu::dlg::Feedback{menu::Feedback::github}),
         {feedback::Action(feedback::act::Github{})}},
        {"menu check update",
         menu::Action(menu::dlg::CheckUpdate{}),
         {updater::Action(updater::act::CheckUpdate{})}},
        {"auto check to updater",
         general(prefgeneral::dlg::UpdateAutoCheckUpdate{false}),
         {updater::Action(updater::act::UpdateAutoCheck{false})}},
        {"enable", copilot(prefcopilot::upd::Enable{true}), {completion(cursorcompletion::act::Setup{})}},
        {"disable", copilot(prefcopilot::upd::Enable{false}), {completion(cursorcompletion::act::Disable{})}},
        {"step downloading",
         copilot(prefcopilot::upd::Step{prefcopilot::InstallStep::downloading}),
         {completion(cursorcompletion::upd::ServerState{SS::notInstalled})}},
        {"step installed",
         copilot(prefcopilot::upd::Step{prefcopilot::InstallStep::installed}),
         {completion(cursorcompletion::upd::ServerState{SS::notSignedIn})}},
        {"status OK",
         copilot(prefcopilot::upd::Status{{"OK", "octo"}}),
         {completion(cursorcompletion::upd::ServerState{SS::running})}},
        {"status NotSignedIn",
         copilot(prefcopilot::upd::Status{{"NotSignedIn", std::nullopt}}),
         {completion(cursorcompletion::upd::ServerState{SS::notSignedIn})}},
        {"remove newline",
         copilot(prefcopilot::upd::RemoveNewline{true}),
         {completion(cursorcompletion::upd::RemoveNewline{true})}},
        {"font size",
         copilot(prefcopilot::upd::Theme{prefcopilot::theme::FontSize{14}}),
         {completion(cursorcompletion::upd::FontSize{14})}},
        {"light theme",
         copilot(prefcopilot::upd::Theme{prefcopilot::theme::LightTheme{"a"}}),
         {completion(cursorcompletion::upd::LightTheme{"a"})}},
        {"dark theme",
         copilot(prefcopilot::upd::Theme{prefcopilot::theme::DarkTheme{"b"}}),
         {completion(cursorcompletion::upd::DarkTheme{"b"})}},
        {"setting style",
         copilot(prefcopilot::upd::Theme{prefcopilot::theme::SettingStyle{prefcopilot::SettingStyle::dark}}),
         {}},
        {"new version", copilot(prefcopilot::upd::NewVersion{"1.2.3"}), {}},
        {"install command", copilot(prefcopilot::act::Install{}), {}},
        {"general command", general(prefgeneral::act::LaunchAtLogin{true}), {}},
        {"updater report",
         updater::Action(updater::dlg::UpdateAutoCheckUpdate{true}),
         {general(prefgeneral::act::ToggleAutoCheck{true})}},
        {"updater other", updater::Action(updater::act::CheckUpdate{}), {}},
        {"panel install",
         completion(cursorcompletion::dlg::Install{}),
         {menuShow(menu::Item::of(K::preferences)), copilot(prefcopilot::act::Install{})},
         true},
        {"panel sign in",
         completion(cursorcompletion::dlg::SignIn{}),
         {menuShow(menu::Item::of(K::preferences)), copilot(prefcopilot::act::SignIn{})},
         true},
        {"panel feedback",
         completion(cursorcompletion::dlg::Feedback{}),
         {menuShow(menu::Item::feedbackItem(menu::Feedback::github))}},
        {"panel show", completion(cursorcompletion::dlg::Show{true}), {}},
        {"completion setup copies settings",
         completion(cursorcompletion::act::Setup{}),
         {completion(cursorcompletion::upd::FontSize{15}),
          completion(cursorcompletion::upd::LightTheme{"github"}),
          completion(cursorcompletion::upd::DarkTheme{"dracula"}),
          completion(cursorcompletion::upd::RemoveNewline{true})}},
        {"cursor setup", cursor::Action(cursor::act::Setup{}), {}},
        {"home action", home::Action(home::act::Show{}), {}},
        {"chat action", chat::Action(chat::act::Show{}), {}},
        {"icon action", icon::Action(icon::act::Setup{}), {}},
    };
    // Each row starts from a fresh state and must produce only sends (`other` false) and leave
    // state equal to its copy. Routing is forwarding only; any state change belongs to the
    // children's reducers.
    for (const auto &row : rows) {
        State state = routedState();
        const State before = state;
        auto sends = sendsOf(route(state, row.in));
        EXPECT_EQ(sends.actions, row.out) << row.name;
        // Only the panel install and sign-in rows expect concatenation, so preferences are shown
        // before the install or sign-in action is sent.
        EXPECT_EQ(sends.concatenated, row.concatenated) << row.name;
        EXPECT_FALSE(sends.other) << row.name;
        EXPECT_EQ(state, before) << row.name << ": the routing changed state";
    }
}

TEST(AppRouting, CompletionStatusDrivesTheIconsBusyFlag) {
    for (auto [status, busy] : {std::pair{cursorcompletion::Status::inProgress, true},
                                std::pair{cursorcompletion::Status::normal, false},
                                std::pair{cursorcompletion::Status::unknown, false}}) {
        State state = routedState();
        // The flag is preset to the opposite of the expected result, so a route that did nothing
        // would fail the check.
        state.tarnwickIcon.inProgress = !busy;
        // Route answers with no effect here and only sets the flag. For example, inProgress makes
        // it true, while normal and unknown make it false.
        EXPECT_TRUE(route(state, completion(cursorcompletion::upd::Status{status})).isNone());
        EXPECT_EQ(state.tarnwickIcon.inProgress, busy);
        // Switched off, nothing is in progress any more.
        EXPECT_TRUE(route(state, completion(cursorcompletion::act::Disable{})).isNone());
        EXPECT_FALSE(state.tarnwickIcon.inProgress);
    }
}

// Runs the start-up action on a state built with the enable setting and returns only the actions
// it sends.
std::vector<Action> startUpSends(bool enable) {
    MemorySettings settings;
    settings.setBool(prefcopilot::kEnableKey, enable);
    State state = initialState(settings, 0, "g");
    return sendsOf(route(state, act::Setup{})).actions;
}

// The vectors are compared in order. Completion setup is added last, and only when enabled.
TEST(AppRouting, StartUpFansOutSevenOrEight) {
    std::vector<Action> seven{
        cursor::Action(cursor::act::Setup{}),
        home::Action(home::act::Setup{}),
        updater::Action(updater::act::Setup{}),
        general(prefgeneral::act::LaunchAtLogin{true}),
        copilot(prefcopilot::act::FetchNewVersion{}),
        chat::Action(chat::act::Setup{}),
        icon::Action(icon::act::Setup{}),
    };
    EXPECT_EQ(startUpSends(false), seven);
    auto eight = seven;
    eight.push_back(completion(cursorcompletion::act::Setup{}));
    EXPECT_EQ(startUpSends(true), eight);
}

// Counts `start` calls through a reference to the test's counter; the other observer hooks do
// nothing.
class CountingObserver : public cursorcompletion::CompletionObserver {
public:
    explicit CountingObserver(int &starts) : m_starts(starts) {}
    void start() override { ++m_starts; }
    void stop() override {}
    void notifyAccepted(const std::string &) override {}
    void notifyRejected(const std::string &) override {}

private:
    int &m_starts;
};

// The whole start-up, children included: the completion cycle (which sends the editor's text to
// the language server) starts once when the enable switch is on, and not at all when it is off.
TEST(AppStore, StartUpStartsTheCompletionCycleOnlyWhenEnabled) {
    for (bool enable : {false, true}) {
        SCOPED_TRACE(enable ? "enabled" : "disabled");
        MemorySettings settings;
        settings.setBool(prefcopilot::kEnableKey, enable);
        int starts = 0;
        Deps deps;
        // `isTrusted` answers true for any argument, which leaves the enable setting as the only
        // input that varies.
        deps.cursor.completion.isTrusted = [](bool) { return true; };
        deps.cursor.completion.observer = std::make_shared<CountingObserver>(starts);
        TestStore<State, Action> store(initialState(settings, 0, "g"),
                                       [deps](State &s, const Action &a) { return reduce(s, a, deps); });
        store.send(act::Setup{});
        // Follow-on actions and effects are skipped rather than asserted one by one, so the store
        // does not fail on them, and the test checks only the outcome.
        store.skipReceivedActions();
        store.skipInFlightEffects();
        EXPECT_EQ(starts, enable ? 1 : 0);
        // `observing` in state agrees with the number of starts: true exactly when the observer
        // was started once.
        EXPECT_EQ(store.state().cursor.completion.observing, enable);
    }
}

// Through the store: the auto-check flag crosses both ways and settles after one exchange.
class FakeUpdater : public updater::UpdaterController {
public:
    bool autoCheck = false;
    int checks = 0;
    int starts = 0;
    void start() override { ++starts; }
    bool automaticallyChecksForUpdates() const override { return autoCheck; }
    void setAutomaticallyChecksForUpdates(bool v) override { autoCheck = v; }
    void setUpdateCheckInterval(double) override {}
    void setSendsSystemProfile(bool) override {}
    void checkForUpdates() override { ++checks; }
    Subscription onNotice(std::function<void(const updater::UpdateNotice &)>) override { return {}; }
};

TEST(AppStore, AutoCheckFlagSettlesAfterOneExchange) {
    auto controller = std::make_shared<FakeUpdater>();
    Deps deps;
    deps.updater.controller = controller;
    MemorySettings settings;
    TestStore<State, Action> store(initialState(settings, 0, "g"),
                                   [deps](State &s, const Action &a) { return reduce(s, a, deps); });
    // Setup marks the updater started and reads the controller's false auto-check. The value is
    // reported as a delegate, routed to General as ToggleAutoCheck{false}, and General's own
    // delegate then reaches the updater as UpdateAutoCheck{false}. That action sets the controller
    // and sends nothing more, so the exchange ends there.
    store.send(updater::Action(updater::act::Setup{}), [](State &s) { s.updater.started = true; });
    store.receive(updater::Action(updater::dlg::UpdateAutoCheckUpdate{false}));
    store.receive(general(prefgeneral::act::ToggleAutoCheck{false}),
                  [](State &s) { s.preference.general.autoCheckUpdate = false; });
    store.receive(general(prefgeneral::dlg::UpdateAutoCheckUpdate{false}));
    store.receive(updater::Action(updater::act::UpdateAutoCheck{false}));
    // The user switches it on in the General pane: it reaches the updater and stops there.
    store.send(general(prefgeneral::act::ToggleAutoCheck{true}),
               [](State &s) { s.preference.general.autoCheckUpdate = true; });
    store.receive(general(prefgeneral::dlg::UpdateAutoCheckUpdate{true}));
    store.receive(updater::Action(updater::act::UpdateAutoCheck{true}));
    // The user's toggle took the same path and ended by setting the controller flag to true.
    EXPECT_TRUE(controller->autoCheck);
    store.send(menu::Action(menu::dlg::CheckUpdate{}));
    // The menu's check request becomes one updater CheckUpdate: it sets `checking` and calls the
    // controller once, and `starts` is 1 from setup alone.
    store.receive(updater::Action(updater::act::CheckUpdate{}), [](State &s) { s.updater.checking = true; });
    store.skipInFlightEffects(); // the notices' subscription lasts as long as the application
    store.finish();
    EXPECT_EQ(controller->checks, 1);
    EXPECT_EQ(controller->starts, 1);
}

// Before Setup, the updater ignores check and auto-check requests. Both sends expect no state
// change, and the controller sees no call.
TEST(AppStore, CheckUpdateBeforeSetupDoesNothing) {
    auto controller = std::make_shared<FakeUpdater>();
    Deps deps;
    deps.updater.controller = controller;
    MemorySettings settings;
    TestStore<State, Action> store(initialState(settings, 0, "g"),
                                   [deps](State &s, const Action &a) { return reduce(s, a, deps); });
    store.send(updater::Action(updater::act::CheckUpdate{}));
    store.send(updater::Action(updater::act::UpdateAutoCheck{true}));
    store.finish();
    EXPECT_EQ(controller->checks, 0);
    EXPECT_EQ(controller->starts, 0);
    EXPECT_FALSE(controller->autoCheck);
}

TEST(AppStore, SettingsReachTheCompletionStateWhenItIsSetUp) {
    MemorySettings settings;
    settings.setInt(prefcopilot::kFontSizeKey, 16);
    settings.setBool(prefcopilot::kRemoveNewlineKey, true);
    TestStore<State, Action> store(initialState(settings, 0, "g"),
                                   [](State &s, const Action &a) { return reduce(s, a, {}); });
    store.send(completion(cursorcompletion::act::Setup{}));
    store.receive(completion(cursorcompletion::upd::FontSize{16}),
                  [](State &s) { s.cursor.completion.fontSize = 16; });
    // The theme updates carry "xcode" and "atom-one-dark" and change no state, matching the values
    // the state already held. Only font size and remove-newline differ from it.
    store.receive(completion(cursorcompletion::upd::LightTheme{"xcode"}));
    store.receive(completion(cursorcompletion::upd::DarkTheme{"atom-one-dark"}));
    store.receive(completion(cursorcompletion::upd::RemoveNewline{true}),
                  [](State &s) { s.cursor.completion.removeNewline = true; });
}

TEST(AppStore, InstallFromThePanelOpensSettingsBeforeInstalling) {
    MemorySettings settings;
    TestStore<State, Action> store(initialState(settings, 0, "g"),
                                   [](State &s, const Action &a) { return reduce(s, a, {}); });
    // The panel's install request first shows the preferences item, then sends Install, which
    // marks the pane as installing.
    store.send(completion(cursorcompletion::dlg::Install{}));
    store.receive(menuShow(menu::Item::of(K::preferences)));
    store.receive(copilot(prefcopilot::act::Install{}),
                  [](State &s) { s.preference.copilot.installing = true; });
}

} // namespace
