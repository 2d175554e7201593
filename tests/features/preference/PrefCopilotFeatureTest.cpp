#include "features/preference/PrefCopilotFeature.h"

#include "FakeCopilotService.h"
#include "RunNow.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

namespace tw::prefcopilot {
namespace {

using testing::runNow;
using Step = InstallStep;

class PrefCopilot : public ::testing::Test {
protected:
    testing::Journal journal;
    testing::FakeAnalytics analytics{journal};
    MemorySettings settings;
    testing::FakeCopilotService service{journal};
    Deps deps{&settings, &analytics, &service};

    testing::TestStore<State, Action> makeStore(State initial = {}) {
        return {std::move(initial), [this](State &s, const Action &a) { return reduce(s, a, deps); }};
    }
};

TEST_F(PrefCopilot, SettingsAreStoredAsTheyChangeAndComeBackAfterARestart) {
    auto store = makeStore();
    store.send(upd::Enable{true}, [](State &s) { s.enable = true; });
    store.send(upd::RemoveNewline{true}, [](State &s) { s.removeNewline = true; });
    store.send(upd::Theme{theme::FontSize{13}}, [](State &s) { s.theme.fontSize = 13; });
    store.send(upd::Theme{theme::FontSize{14}}, [](State &s) { s.theme.fontSize = 14; });
    store.send(upd::Theme{theme::SettingStyle{SettingStyle::dark}},
               [](State &s) { s.theme.settingStyle = SettingStyle::dark; });
    store.send(upd::Theme{theme::DarkTheme{"monokai"}}, [](State &s) { s.theme.darkTheme = "monokai"; });
    store.send(upd::Enable{false}, [](State &s) { s.enable = false; });
    store.finish();

    EXPECT_EQ(settings.values, (std::map<std::string, MemorySettings::Value>{
                                   {kEnableKey, false},
                                   {kRemoveNewlineKey, true},
                                   {kFontSizeKey, std::int64_t{14}},
                                   {kDarkThemeKey, std::string("monokai")},
                               }));
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{
                  "log select_content item_id=click.menu.preferences.copilot.enable",
                  "log select_content item_id=click.menu.preferences.copilot.remove.newline.enable",
                  "log select_content item_id=click.menu.preferences.copilot.disable",
              }));
    const State restarted = defaultState(settings, Step::installed, "1.41.0");
    EXPECT_FALSE(restarted.enable);
    EXPECT_TRUE(restarted.removeNewline);
    EXPECT_EQ(restarted.theme, (Theme{14, SettingStyle::light, "xcode", "monokai"}));
    EXPECT_EQ(restarted.installStep, Step::installed);
    EXPECT_EQ(restarted.currentVersion, "1.41.0");
}

TEST_F(PrefCopilot, StoredValuesOfAnotherKindReadAsTheDefaults) {
    settings.setString(kFontSizeKey, "big");
    settings.setInt(kLightThemeKey, 3);
    settings.setString(kEnableKey, "yes");
    const State s = defaultState(settings, Step::uninstalled, "1.11.4");
    EXPECT_EQ(s, State{});
}

TEST(PrefCopilotRules, NewestReleaseVersionFromTheTagList) {
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {R"([{"name":"v1.12.0","commit":{}},{"name":"v1.11.0"}])", "1.12.0"},
        {R"([{"name":"1.12.0"}])", "1.12.0"},
        {R"([{"name":"vv2.0.0"}])", "v2.0.0"},
        {R"([])", std::nullopt},
        {R"({"name":"v1.12.0"})", std::nullopt},
        {R"([{"tag":"v1.12.0"}])", std::nullopt},
        {R"([{"name":12}])", std::nullopt},
        {R"([{"name":"v1.12.0"},"v1.11.0"])", std::nullopt},
        {"rate limited", std::nullopt},
    };
    for (const auto &[json, version] : rows)
        EXPECT_EQ(newestReleaseVersion(json), version) << json;

    EXPECT_EQ(nodePathsOf("/opt/homebrew/bin/node\n/usr/local/bin/node\n"),
              (std::vector<std::string>{"/opt/homebrew/bin/node", "/usr/local/bin/node"}));
    EXPECT_EQ(nodePathsOf("/usr/bin/node"), std::vector<std::string>{"/usr/bin/node"});
    EXPECT_TRUE(nodePathsOf("").empty());
}

TEST_F(PrefCopilot, ANewVersionCountsOnlyWhenItDiffersFromTheInstalledOne) {
    State s;
    EXPECT_TRUE(reduce(s, upd::NewVersion{"1.11.4"}, deps).isNone());
    EXPECT_FALSE(s.hasNewVersion);
    EXPECT_EQ(s.newVersion, std::nullopt);
    reduce(s, upd::NewVersion{"1.12.0"}, deps);
    EXPECT_TRUE(s.hasNewVersion);
    EXPECT_EQ(s.newVersion, "1.12.0");
    reduce(s, upd::NewVersion{"1.11.4"}, deps);
    EXPECT_FALSE(s.hasNewVersion);
    EXPECT_EQ(s.newVersion, "1.12.0");
}

TEST_F(PrefCopilot, InstallReportsEachStepThenRefreshesEverything) {
    for (std::optional<std::string> newVersion :
         {std::optional<std::string>{}, std::optional<std::string>{"1.12.0"}}) {
        const std::string expected = newVersion.value_or("1.11.4");
        SCOPED_TRACE(expected);
        State s;
        s.newVersion = newVersion;
        s.error = "an earlier failure";
        auto effect = reduce(s, act::Install{}, deps);
        EXPECT_TRUE(s.installing);
        EXPECT_EQ(s.error, std::nullopt);
        EXPECT_EQ(runNow(effect),
                  (std::vector<Action>{upd::Step{Step::downloading}, upd::Step{Step::uninstalling},
                                       upd::Step{Step::decompressing}, upd::Step{Step::installed},
                                       act::GetVersion{}, act::CheckStatus{}, upd::CleanCopilots{},
                                       upd::CurrentVersion{expected}, act::FetchNewVersion{}}));
        EXPECT_EQ(journal.entries().back(), "install " + expected);
    }
}

TEST_F(PrefCopilot, AFailedInstallShowsTheServerInPlaceAndCanBeTriedAgain) {
    service.installSteps = {Step::downloading};
    service.installError = "download failed: HTTP status 404";
    service.step = Step::installed; // the old server is still there
    State s;
    auto sent = runNow(reduce(s, act::Install{}, deps));
    EXPECT_EQ(sent, (std::vector<Action>{upd::Step{Step::downloading}, upd::Step{Step::installed},
                                         upd::Failed{Work::install, "download failed: HTTP status 404"}}));
    for (const auto &a : sent)
        reduce(s, a, deps);
    EXPECT_FALSE(s.installing);
    EXPECT_EQ(s.installStep, Step::installed);
    EXPECT_EQ(s.error, "Install failed: download failed: HTTP status 404");
}

// A server that did not start says why as it is, whichever request met it, and the reason stays
// (no sign-in is offered) until a server answers or there is none to start.
TEST_F(PrefCopilot, AServerThatDidNotStartIsToldUntilAServerAnswers) {
    const std::string why = "The language server did not start: it exited with status 24.";
    State s;
    s.installStep = Step::installed;
    s.checkingStatus = true;
    reduce(s, upd::Failed{Work::checkStatus, why, true}, deps);
    EXPECT_FALSE(s.checkingStatus);
    EXPECT_EQ(s.error, why);
    EXPECT_EQ(s.serverProblem, why);
    reduce(s, upd::Failed{Work::signIn, "nope"}, deps);
    EXPECT_EQ(s.serverProblem, why);

    State answered = s;
    reduce(answered, upd::Status{{copilot::SignStatus::NotSignedIn, std::nullopt}}, deps);
    EXPECT_EQ(answered.serverProblem, std::nullopt);
    answered = s;
    reduce(answered, upd::Version{{"node/22.24.0", "1.539.0"}}, deps);
    EXPECT_EQ(answered.serverProblem, std::nullopt);
    answered = s;
    reduce(answered, upd::Step{Step::uninstalling}, deps);
    EXPECT_EQ(answered.serverProblem, std::nullopt);
}

TEST_F(PrefCopilot, EachFailureEndsOnlyItsOwnBusyFlag) {
    struct Row {
        Action start;
        Work work;
        bool State::*flag;
        const char *shown;
    };
    const Row rows[] = {
        {act::GetVersion{}, Work::getVersion, &State::gettingVersion, "Version check failed: nope"},
        {act::CheckStatus{}, Work::checkStatus, &State::checkingStatus, "Status check failed: nope"},
        {act::SignIn{}, Work::signIn, &State::signIning, "Sign in failed: nope"},
        {act::SignInConfirm{}, Work::signInConfirm, &State::signInConfirming,
         "Sign-in confirmation failed: nope"},
    };
    for (const auto &row : rows) {
        State s;
        s.fetchingNodePath = true; // someone else's work
        reduce(s, row.start, deps);
        EXPECT_TRUE(s.*row.flag);
        reduce(s, upd::Failed{row.work, "nope"}, deps);
        EXPECT_FALSE(s.*row.flag) << row.shown;
        EXPECT_TRUE(s.fetchingNodePath);
        EXPECT_EQ(s.error, row.shown);
    }
    // The version query at the end of an install ends the install's flag too.
    State installing;
    installing.installing = installing.gettingVersion = true;
    reduce(installing, upd::Failed{Work::getVersion, "nope"}, deps);
    EXPECT_FALSE(installing.installing);

    // A status that arrives ends the sign-in confirmation and the status check; a step ends only the
    // status check.
    State s;
    s.signInConfirming = s.checkingStatus = true;
    reduce(s, upd::Step{Step::downloading}, deps);
    EXPECT_FALSE(s.checkingStatus);
    EXPECT_TRUE(s.signInConfirming);
    reduce(s, upd::Status{{copilot::SignStatus::OK, "octocat"}}, deps);
    EXPECT_FALSE(s.signInConfirming);
}

TEST_F(PrefCopilot, AConfirmedSignInShowsTheUserAndDropsTheClients) {
    State initial;
    initial.signIn = *service.signIn;
    auto store = makeStore(initial);
    store.send(act::SignInConfirm{}, [](State &s) { s.signInConfirming = true; });
    store.receive(upd::Status{{copilot::SignStatus::OK, "octocat"}}, [](State &s) {
        s.status = {copilot::SignStatus::OK, "octocat"};
        s.signInConfirming = false;
    });
    store.receive(upd::SignIn{std::nullopt}, [](State &s) { s.signIn.reset(); });
    store.receive(upd::CleanCopilots{});

    // Sign-out keeps no user.
    store.send(act::SignOut{});
    store.receive(upd::Status{{copilot::SignStatus::NotSignedIn, std::nullopt}}, [](State &s) {
        s.status = {copilot::SignStatus::NotSignedIn, std::nullopt};
    });
    store.finish();
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"clear"});
}

TEST_F(PrefCopilot, ASignInWhileSignedInAsksForTheStatusInstead) {
    service.signIn = SignInResponse{0, 0, "AlreadySignedIn", "", "", "octocat"};
    service.status = StatusResponse{copilot::SignStatus::OK, "octocat"};
    auto store = makeStore();
    store.send(act::SignIn{}, [](State &s) { s.signIning = true; });
    store.receive(upd::SignIn{std::nullopt}, [](State &s) { s.signIning = false; });
    store.receive(act::CheckStatus{}, [](State &s) { s.checkingStatus = true; });
    store.receive(upd::Status{{copilot::SignStatus::OK, "octocat"}}, [](State &s) {
        s.status = {copilot::SignStatus::OK, "octocat"};
        s.checkingStatus = false;
    });
}

TEST_F(PrefCopilot, TheNodeLookupListsEveryPathOrNone) {
    service.node = std::string("/opt/homebrew/bin/node\n/usr/local/bin/node\n");
    State s;
    EXPECT_EQ(runNow(reduce(s, act::FetchNodePath{}, deps)),
              (std::vector<Action>{upd::NodePaths{{"/opt/homebrew/bin/node", "/usr/local/bin/node"}}}));
    EXPECT_TRUE(s.fetchingNodePath);
    service.node = fail(ShellError{"", 1});
    EXPECT_EQ(runNow(reduce(s, act::FetchNodePath{}, deps)), std::vector<Action>{upd::NodePaths{}});
}

TEST_F(PrefCopilot, ComingOnScreenIsLoggedAndAsksTheServerOnlyWhenInstalled) {
    for (bool isInstalled : {false, true}) {
        SCOPED_TRACE(isInstalled);
        State s;
        s.installStep = isInstalled ? Step::installed : Step::uninstalled;
        const State before = s;
        const auto logged = journal.entries().size();
        std::vector<Action> expected{act::FetchNodePath{}, act::FetchNewVersion{}};
        if (isInstalled) {
            expected.push_back(act::GetVersion{});
            expected.push_back(act::CheckStatus{});
        }
        EXPECT_EQ(runNow(reduce(s, act::ScreenShown{}, deps)), expected);
        const auto entries = journal.entries();
        EXPECT_EQ(std::vector<std::string>(entries.begin() + static_cast<long>(logged), entries.end()),
                  std::vector<std::string>{"log screen_view screen_name=show.preferences.copilot"});
        EXPECT_EQ(s, before);
    }
}

TEST_F(PrefCopilot, QuickReleaseChecksFoldIntoOneASecondAfterTheLast) {
    auto store = makeStore();
    store.send(act::FetchNewVersion{});
    store.advance(0.5);
    store.send(act::FetchNewVersion{});
    store.advance(0.99);
    EXPECT_EQ(service.releaseChecks, 0);
    store.advance(0.02);
    store.receive(upd::NewVersion{"1.42.0"}, [](State &s) {
        s.newVersion = "1.42.0";
        s.hasNewVersion = true;
    });
    EXPECT_EQ(service.releaseChecks, 1);

    // A tag list that cannot be read sends nothing.
    service.tags = std::string("{}");
    store.send(act::FetchNewVersion{});
    store.advance(1);
    store.finish();
    EXPECT_EQ(service.releaseChecks, 2);
}

} // namespace
} // namespace tw::prefcopilot
