#include "features/preference/PreferenceFeature.h"

#include "RunNow.h"
#include "testing/Fakes.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using testing::runNow;

struct FakeLoginItem : LoginItem {
    bool enabled = false;
    int writes = 0;
    bool isEnabled() override { return enabled; }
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

struct RecordingRegistry : testing::FakeShortcuts {
    std::vector<std::vector<std::string>> resets;
    void reset(const std::vector<std::string> &names) override { resets.push_back(names); }
};

TEST(PrefGeneral, LaunchAtLoginIsWrittenOnlyWhenItDiffers) {
    FakeLoginItem login;
    prefgeneral::Deps deps{&login, nullptr};
    prefgeneral::State s;
    for (bool already : {true, false}) {
        login.enabled = already;
        login.writes = 0;
        EXPECT_TRUE(runNow(prefgeneral::reduce(s, prefgeneral::act::LaunchAtLogin{true}, deps)).empty());
        EXPECT_TRUE(login.enabled);
        EXPECT_EQ(login.writes, already ? 0 : 1);
    }
    EXPECT_EQ(s, prefgeneral::State{});
}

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
    EXPECT_EQ(login.writes, 0);
}

TEST(PrefGeneral, AFailedFirstSwitchIsTriedAgainAtTheNextStart) {
    struct RefusingLoginItem : FakeLoginItem {
        bool refuse = true;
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

TEST(PrefGeneral, TheAutoCheckSwitchTellsTheParentOnce) {
    prefgeneral::State s;
    auto sent = runNow(prefgeneral::reduce(s, prefgeneral::act::ToggleAutoCheck{false}, {}));
    EXPECT_FALSE(s.autoCheckUpdate);
    EXPECT_EQ(sent, std::vector<prefgeneral::Action>{prefgeneral::dlg::UpdateAutoCheckUpdate{false}});
    EXPECT_TRUE(prefgeneral::reduce(s, prefgeneral::dlg::UpdateAutoCheckUpdate{false}, {}).isNone());
}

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
    EXPECT_EQ(registry.resets, std::vector<std::vector<std::string>>{{"tarnwick.shortcut.home"}});
}

} // namespace
} // namespace tw
