/*
 * Tests the home feature's reducer: the search text filters the feature titles while the sidebar
 * list stays full, the home shortcut and a direct Show produce the same window opening and
 * screen-view log, and actions for an embedded tool reach that tool's state. The fakes write into
 * one shared Journal, so the order of window and analytics calls can be checked as one list.
 */
#include "features/home/HomeFeature.h"
#include "features/shared/ShortcutName.h"
#include "testing/Fakes.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::home;
using namespace tw::testing;

namespace {

TEST(HomeFeature, SearchFiltersTitlesIgnoringCaseFromTheFullList) {
    using F = Feature;
    struct Case {
        std::string text;
        std::vector<F> expected;
    };
    // Matching is case-insensitive, so "CLEAN" finds clean and "e" finds seven features. An empty
    // text gives back the full list, and text that matches no title leaves it empty.
    const std::vector<Case> cases{
        {"CLEAN", {F::clean}},
        {"e",
         {F::home, F::setting, F::xcodeRuntime, F::clean, F::queryErrorCode, F::textConvert, F::regexTester}},
        {"zzz", {}},
        {"", allFeatures()},
        {"chat(", {F::chat}},
    };
    for (const auto &c : cases) {
        State state;
        state.homeFeatures = {F::chat}; // a previous search must not narrow the next one
        // A search only changes state; it must return no effect.
        EXPECT_TRUE(reduce(state, upd::Search{c.text}, {}).isNone());
        EXPECT_EQ(state.homeFeatures, c.expected) << c.text;
        EXPECT_EQ(state.searchText, c.text);
        EXPECT_EQ(state.features, allFeatures()); // the sidebar always lists all eight
    }
}

TEST(HomeFeature, ShortcutOpensTheWindowThroughShow) {
    Journal journal;
    FakeWindows windows(journal);
    FakeAnalytics analytics(journal);
    FakeShortcuts shortcuts;
    Deps deps;
    deps.windows = &windows;
    deps.analytics = &analytics;
    deps.shortcuts = &shortcuts;
    TestStore<State, Action> store({}, [deps](State &s, const Action &a) { return reduce(s, a, deps); });
    // Setup registers the shortcut handler; pressing the home shortcut must come back to the store
    // as a Show action. Sending Show directly afterwards gives the same two journal entries again.
    store.send(act::Setup{});
    shortcuts.press(ShortcutName::home.name);
    store.receive(act::Show{});
    store.send(act::Show{});
    store.skipInFlightEffects(); // the handler stays registered for the life of the process
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"open menu.home", "log screen_view screen_name=show.home.home",
                                        "open menu.home", "log screen_view screen_name=show.home.home"}));
    EXPECT_TRUE(shortcuts.keyDown.empty());
}

TEST(HomeFeature, ToolActionsReachTheEmbeddedTools) {
    State state;
    // The wrapped regextester action updates the embedded tool's state without changing the
    // selected feature.
    reduce(state, upd::Selected{Feature::regexTester}, {});
    reduce(state, regextester::Action(regextester::act::Regex{"a+"}), {});
    EXPECT_EQ(state.selectedFeature, Feature::regexTester);
    EXPECT_EQ(state.regexTester.regex, "a+");
}

} // namespace
