/*
 * Tests the general preferences pane reducer and the parent preference reducer by running each
 * returned effect at once with runNow, then checking the sent actions, the State afterwards and
 * what the fakes recorded. FakeLoginItem counts every write, so a test can tell a skipped write
 * from a repeated one. RecordingUrls and RecordingRegistry keep each URL opened and each reset, in
 * call order. The pane's Deps are filled by position: login item, URL opener, settings, trust
 * check, analytics.
 */
#include "features/preference/PreferenceFeature.h"

#include "RunNow.h"
#include "testing/Fakes.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using testing::runNow;

// setEnabled always succeeds and counts each call in writes, even when the value does not change,
// so a zero count proves the reducer left the item alone.
struct FakeLoginItem : LoginItem {
    bool enabled = false;
    int writes = 0;
    bool isEnabled() override { return enabled; }
    // Returning true reports success; the refusing variants below override this to report failure.
    bool setEnabled(bool e) override {
        ++writes;
        enabled = e;
        return true;
    }
};

struct RecordingUrls : UrlOpener {
    std::vector<std::string> opened;
    void open(const std::string &url) override { opened.push_back(url); }
};

// Each reset call is stored as one entry holding its whole name list, so the number of calls and
// their order both stay visible.
struct RecordingRegistry : testing::FakeShortcuts {
    std::vector<std::vector<std::string>> resets;
    void reset(const std::vector<std::string> &names) override { resets.push_back(names); }
};

// The same start-up action runs once with the item already on and once with it off. Only the off
// case may write: with already=true the count is 0, and with false it is 1.
TEST(PrefGeneral, LaunchAtLoginIsWrittenOnlyWhenItDiffers) {
    FakeLoginItem login;
    // No settings are given here, yet the reducer still brings the item into line.
    prefgeneral::Deps deps{&login, nullptr};
    prefgeneral::State s;
    for (bool already : {true, false}) {
        login.enabled = already;
        login.writes = 0;
        // The item as it is afterwards is reported for the pane.
        EXPECT_EQ(runNow(prefgeneral::reduce(s, prefgeneral::act::LaunchAtLogin{true}, deps)),
                  std::vector<prefgeneral::Action>{prefgeneral::upd::LoginItem{true}});
        EXPECT_TRUE(login.enabled);
        EXPECT_EQ(login.writes, already ? 0 : 1);
    }
    // One State serves both rounds and still equals a default State, so this action changes no
    // pane state.
    EXPECT_EQ(s, prefgeneral::State{});
}

// With settings present, the first successful switch stores the setup key. Later starts that send
// the same action then leave the item as the user set it.
TEST(PrefGeneral, OnlyTheFirstStartTurnsLaunchAtLoginOnThenTheUsersChoiceStands) {
    FakeLoginItem login;
    MemorySettings settings;
    prefgeneral::Deps deps{&login, nullptr, &settings};
    prefgeneral::State s;
    auto start = [&] { runNow(prefgeneral::reduce(s, prefgeneral::act::LaunchAtLogin{true}, deps)); };
    start();
    EXPECT_TRUE(login.enabled);
    EXPECT_TRUE(settings.getBool(prefgeneral::kLaunchAtLoginSetUpKey, false));
    // The user turns it off in the pane; the next starts leave it off.
    login.setEnabled(false);
    login.writes = 0;
    start();
    start();
    EXPECT_FALSE(login.enabled);
    // Zero writes over two starts shows the stored key stops the reducer from even rewriting the
    // same value.
    EXPECT_EQ(login.writes, 0);
}

// When the write is refused, the setup key stays unset, so the next start tries the switch again
// and stores the key once it succeeds.
TEST(PrefGeneral, AFailedFirstSwitchIsTriedAgainAtTheNextStart) {
    struct RefusingLoginItem : FakeLoginItem {
        bool refuse = true;
        // The && short-circuits: while refuse is true the base is never called, so enabled and
        // writes stay as they were.
        bool setEnabled(bool e) override { return !refuse && FakeLoginItem::setEnabled(e); }
    } login;
    MemorySettings settings;
    prefgeneral::Deps deps{&login, nullptr, &settings};
    prefgeneral::State s;
    runNow(prefgeneral::reduce(s, prefgeneral::act::LaunchAtLogin{true}, deps));
    EXPECT_FALSE(settings.getBool(prefgeneral::kLaunchAtLoginSetUpKey, false));
    login.refuse = false;
    runNow(prefgeneral::reduce(s, prefgeneral::act::LaunchAtLogin{true}, deps));
    EXPECT_TRUE(login.enabled);
    EXPECT_TRUE(settings.getBool(prefgeneral::kLaunchAtLoginSetUpKey, false));
}

// The pane shows the login item and the trust as the effects read them: when it comes on screen,
// after the user's switch (a refused write shows the item as it stayed), after a request.
TEST(PrefGeneral, TheLoginItemAndTheTrustAreReadByEffectsAndHeldForThePane) {
    namespace pg = prefgeneral;
    struct RefusingLoginItem : FakeLoginItem {
        bool refuse = false;
        bool setEnabled(bool e) override { return !refuse && FakeLoginItem::setEnabled(e); }
    } login;
    login.enabled = true;
    testing::Journal journal;
    testing::FakeAnalytics analytics(journal);
    bool trusted = false;
    std::vector<bool> asked;
    // The trust check records the prompt flag of each call. A prompting call flips trusted to
    // true, as if the user accepted.
    pg::Deps deps{&login, nullptr, nullptr,
                  [&](bool prompt) {
                      asked.push_back(prompt);
                      if (prompt)
                          trusted = true; // the user said yes in the system's dialog
                      return trusted;
                  },
                  &analytics};
    pg::State s;
    // Each action sent by the effect is fed back through reduce and must produce no further
    // effect. This holds the pane's updates to plain state changes.
    const auto apply = [&](const pg::Action &a) {
        for (const auto &sent : runNow(pg::reduce(s, a, deps)))
            EXPECT_TRUE(pg::reduce(s, sent, deps).isNone());
    };

    // Coming on screen reads the login item and the trust without prompting (asked is {false}) and
    // logs one screen view.
    apply(pg::act::ScreenShown{});
    EXPECT_EQ(journal.entries(),
              std::vector<std::string>{"log screen_view screen_name=show.preferences.general"});
    EXPECT_TRUE(s.launchAtLogin);
    EXPECT_FALSE(s.trusted);
    EXPECT_EQ(asked, std::vector<bool>{false});

    apply(pg::act::SetLaunchAtLogin{false});
    EXPECT_FALSE(login.enabled);
    EXPECT_FALSE(s.launchAtLogin);
    login.refuse = true;
    // With the write refused, the pane keeps showing the item as it stayed, off.
    apply(pg::act::SetLaunchAtLogin{true});
    EXPECT_FALSE(s.launchAtLogin);

    // The request prompts once and then reads again without prompting, so asked grows from {false}
    // to {false, true, false}.
    apply(pg::act::RequestTrust{});
    EXPECT_EQ(asked, (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(s.trusted);
    // Switches and trust requests log nothing; only the screen view is in the journal.
    EXPECT_EQ(journal.entries().size(), 1u);
}

// The toggle changes the pane state and sends one dlg action up to the parent. Reducing that
// action in the pane itself yields no effect, so nothing loops.
TEST(PrefGeneral, TheAutoCheckSwitchTellsTheParentOnce) {
    prefgeneral::State s;
    auto sent = runNow(prefgeneral::reduce(s, prefgeneral::act::ToggleAutoCheck{false}, {}));
    EXPECT_FALSE(s.autoCheckUpdate);
    EXPECT_EQ(sent, std::vector<prefgeneral::Action>{prefgeneral::dlg::UpdateAutoCheckUpdate{false}});
    EXPECT_TRUE(prefgeneral::reduce(s, prefgeneral::dlg::UpdateAutoCheckUpdate{false}, {}).isNone());
}

// Each Open value maps to its own settings URL, opened through the second Deps slot in the order
// the buttons were pressed.
TEST(PrefGeneral, PermissionButtonsOpenTheirPages) {
    RecordingUrls urls;
    prefgeneral::State s;
    runNow(prefgeneral::reduce(s, prefgeneral::act::OpenSetting{prefgeneral::Open::accessibilitySetting},
                               {nullptr, &urls}));
    runNow(prefgeneral::reduce(s, prefgeneral::act::OpenSetting{prefgeneral::Open::extensionSetting},
                               {nullptr, &urls}));
    EXPECT_EQ(urls.opened,
              (std::vector<std::string>{
                  "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                  "x-apple.systempreferences:com.apple.ExtensionsPreferences"}));
}

// The parent routes a general-pane action to the general State only and wraps what it sends as a
// preference::Action, leaving the copilot State at its default. A shortcuts Reset reaches the
// registry and sends nothing.
TEST(Preference, EachPaneRunsOnItsOwnStateAndResetGoesToTheRegistry) {
    RecordingRegistry registry;
    preference::Deps deps;
    deps.shortcuts = &registry;
    preference::State s;
    auto sent =
        runNow(preference::reduce(s, prefgeneral::Action(prefgeneral::act::ToggleAutoCheck{false}), deps));
    EXPECT_EQ(sent, std::vector<preference::Action>{
                        prefgeneral::Action(prefgeneral::dlg::UpdateAutoCheckUpdate{false})});
    EXPECT_FALSE(s.general.autoCheckUpdate);
    EXPECT_EQ(s.copilot, prefcopilot::State{});

    EXPECT_TRUE(
        runNow(preference::reduce(
                   s, prefshortcuts::Action(prefshortcuts::act::Reset{{"tarnwick.shortcut.home"}}), deps))
            .empty());
    // One reset call is recorded, with the name list passed through unchanged.
    EXPECT_EQ(registry.resets, std::vector<std::vector<std::string>>{{"tarnwick.shortcut.home"}});
}

} // namespace
} // namespace tw
