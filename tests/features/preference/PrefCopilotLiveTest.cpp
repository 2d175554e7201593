// The Copilot pane's feature over the real client: the scripted language server, release archives
// served from 127.0.0.1 and unpacked with the real unzip, the real `curl` and `which`.
#include "features/preference/LiveCopilotService.h"

#include "copilot/CopilotFixture.h"
#include "support/AppInfo.h"
#include "support/Logger.h"
#include "testing/LocalServer.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

#include <iostream>

namespace tw::prefcopilot {
namespace {

namespace fs = std::filesystem;
using Step = InstallStep;
using copilot::SignStatus;

const FileURL kRoot = FileURL::fromPath("/", true);

bool isFailure(const Action &a, Work work) {
    auto *f = std::get_if<upd::Failed>(&a);
    return f && f->work == work;
}

class PrefCopilotLive : public ::testing::Test {
protected:
    // The log is set up before the tests move HOME.
    static void SetUpTestSuite() {
        logger();
        logFile = new fs::path(logfilePath());
    }
    static void TearDownTestSuite() { delete logFile; }
    static fs::path *logFile;

    testing::TestStore<State, Action> makeStore(State initial = {}) {
        return {std::move(initial), [this](State &s, const Action &a) { return reduce(s, a, deps); }};
    }
    // Waits until `done` holds, taking whatever arrives meanwhile.
    bool settle(testing::TestStore<State, Action> &store, const std::function<bool(const State &)> &done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        store.skipReceivedActions();
        while (!done(store.state())) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            store.scheduler().waitForWork(std::chrono::milliseconds(100));
            store.skipReceivedActions();
        }
        return true;
    }

    testing::CopilotEnvironment env;
    testing::LocalServer server;
    testing::ScopedEnv api{"TARNWICK_GITHUB_API_URL", server.base().c_str()};
    testing::ScopedEnv noToken{kGitHubTokenVariable, nullptr};
    MemorySettings settings;
    LiveCopilotService service{settings, env.clients()};
    Deps deps{&settings, nullptr, &service};
};

fs::path *PrefCopilotLive::logFile = nullptr;

TEST_F(PrefCopilotLive, WithoutTheServerRequestsFailAndEndTheirBusyFlag) {
    auto store = makeStore();
    store.send(act::GetVersion{}, [](State &s) { s.gettingVersion = true; });
    store.receive(upd::CurrentVersion{"1.11.4"});
    store.receiveWhere([](const Action &a) { return isFailure(a, Work::getVersion); },
                       [](State &s) {
                           s.gettingVersion = false;
                           s.error = "Version check failed: " + copilot::Error::notInstalled().description();
                       });
    store.send(act::SignIn{}, [](State &s) {
        s.signIning = true;
        s.error.reset();
    });
    store.receiveWhere([](const Action &a) { return isFailure(a, Work::signIn); },
                       [](State &s) {
                           s.signIning = false;
                           s.error = "Sign in failed: " + copilot::Error::notInstalled().description();
                       });
}

// The installed server cannot start (it exits as the newest does on a Node older than it needs):
// the pane says why in words, whichever request met it, never that nobody is signed in.
TEST_F(PrefCopilotLive, AServerThatDoesNotStartIsToldInWords) {
    env.installFake({{"exitAtStart",
                      {{"status", 24},
                       {"stderr", "Node.js 22.13 is required to run GitHub Copilot but found %NODE%\n"}}}});
    State initial;
    initial.installStep = Step::installed;
    auto store = makeStore(initial);
    const std::string expected = "The language server did not start: it exited with status 24. Its error "
                                 "output:\nNode.js 22.13 is required to run GitHub Copilot but found ";
    std::string said;
    const auto didNotStart = [&](Work work) {
        return [&, work](const Action &a) {
            auto *f = std::get_if<upd::Failed>(&a);
            if (!f || f->work != work || !f->serverDidNotStart)
                return false;
            said = f->message;
            return true;
        };
    };
    store.send(act::CheckStatus{}, [](State &s) { s.checkingStatus = true; });
    store.receiveWhere(
        didNotStart(Work::checkStatus),
        [&](State &s) {
            s.checkingStatus = false;
            s.serverProblem = s.error = said;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(said.rfind(expected, 0), 0u) << said;
    std::cout << "the pane shows: " << said << "\n";

    store.send(act::GetVersion{}, [](State &s) {
        s.gettingVersion = true;
        s.error.reset();
    });
    store.receive(upd::CurrentVersion{"1.11.4"});
    store.receiveWhere(
        didNotStart(Work::getVersion),
        [&](State &s) {
            s.gettingVersion = false;
            s.error = said;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(said.rfind(expected, 0), 0u) << said;
    EXPECT_EQ(store.state().status.status, SignStatus::NotSignedIn); // never answered: not shown
}

TEST_F(PrefCopilotLive, SignsInAndOutThroughTheClientOfTheRoot) {
    env.installFake({{"verificationUri", "https://github.com/login/device"},
                     {"signInConfirm", {{"status", "OK"}, {"user", "octocat"}}}});
    State initial;
    initial.installStep = Step::installed;
    auto store = makeStore(initial);

    store.send(act::CheckStatus{}, [](State &s) { s.checkingStatus = true; });
    store.receive(upd::Status{{SignStatus::NotSignedIn, std::nullopt}},
                  [](State &s) { s.checkingStatus = false; });
    const pid_t first = env.client(kRoot)->serverPid(); // the pane's requests all went to it

    store.send(act::SignIn{}, [](State &s) { s.signIning = true; });
    store.receive(
        upd::SignIn{SignInResponse{900, 5, "PromptUserDeviceFlow", "FAKE-CODE",
                                   "https://github.com/login/device", std::nullopt}},
        [](State &s) {
            s.signIning = false;
            s.signIn = SignInResponse{
                900, 5, "PromptUserDeviceFlow", "FAKE-CODE", "https://github.com/login/device", std::nullopt};
        });
    EXPECT_EQ(env.pasteboard, "FAKE-CODE");
    EXPECT_EQ(env.opened, std::vector<std::string>{"https://github.com/login/device"});

    store.send(act::SignInConfirm{}, [](State &s) { s.signInConfirming = true; });
    store.receive(upd::Status{{SignStatus::OK, "octocat"}}, [](State &s) {
        s.signInConfirming = false;
        s.status = {SignStatus::OK, "octocat"};
    });
    store.receive(upd::SignIn{std::nullopt}, [](State &s) { s.signIn.reset(); });
    store.receive(upd::CleanCopilots{});
    store.finish();
    // The cache was emptied: the next request starts a new server.
    EXPECT_NE(env.client(kRoot)->serverPid(), first);

    store.send(act::SignOut{});
    store.receive(upd::Status{{SignStatus::NotSignedIn, std::nullopt}}, [](State &s) {
        s.status = {SignStatus::NotSignedIn, std::nullopt};
    });
}

// A status check the user repeats while the first is still out: the first is given up and cancelled
// at the server, and only the second one's answer counts.
TEST_F(PrefCopilotLive, ARepeatedStatusCheckCancelsTheOneStillOutAtTheServer) {
    env.installFake({{"silentOn", "checkStatus"}});
    State initial;
    initial.installStep = Step::installed;
    auto store = makeStore(initial);
    auto received = [&] {
        auto list = env.client(kRoot)->server().request("fake/received", nlohmann::json::object());
        return list ? *list : nlohmann::json::array();
    };
    auto first = [&]() -> std::optional<nlohmann::json> {
        for (const auto &m : received())
            if (m.value("method", "") == "checkStatus")
                return m["id"];
        return std::nullopt;
    };

    store.send(act::CheckStatus{}, [](State &s) { s.checkingStatus = true; });
    ASSERT_TRUE(testing::waitFor([&] { return first().has_value(); }));
    std::ofstream(env.info().workingFolder() / "fake-config.json") << "{}";
    store.send(act::CheckStatus{});
    store.receive(upd::Status{{SignStatus::NotSignedIn, std::nullopt}},
                  [](State &s) { s.checkingStatus = false; });
    const nlohmann::json cancel{
        {"jsonrpc", "2.0"}, {"method", "$/cancelRequest"}, {"params", {{"id", *first()}}}};
    EXPECT_TRUE(testing::waitFor([&] {
        const auto list = received();
        return std::find(list.begin(), list.end(), cancel) != list.end();
    })) << received().dump();
    store.finish();
}

TEST_F(PrefCopilotLive, InstallsTheNewestReleaseThenRemovesIt) {
    const std::string top = "github-copilot.vim-5e6f7a8";
    fs::create_directories(env.dir / "release" / top / "dist");
    fs::copy_file(testing::kFakeServer, env.dir / "release" / top / "dist" / "language-server.js");
    testing::zipFolder(env.dir / "release", top, env.dir / "release.zip");
    server.routeFile("/repos/github/copilot.vim/zipball/refs/tags/v1.12.0",
                     (env.dir / "release.zip").string());
    server.route("/repos/github/copilot.vim/tags", 200, R"([{"name":"v1.12.0"},{"name":"v1.11.4"}])");

    auto store = makeStore(defaultState(settings, service.currentStep(), service.currentVersion()));
    ASSERT_EQ(store.state().installStep, Step::uninstalled);
    store.send(act::FetchNewVersion{});
    store.advance(1);
    store.receive(upd::NewVersion{"1.12.0"}, [](State &s) {
        s.newVersion = "1.12.0";
        s.hasNewVersion = true;
    });
    const auto request = server.requests().back();
    EXPECT_EQ(request.path, "/repos/github/copilot.vim/tags");
    EXPECT_EQ(request.headers.at("Accept"), "application/vnd.github+json");
    EXPECT_EQ(request.headers.at("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(request.headers.count("Authorization"), 0u);
    // The code host's API refuses requests that do not name their client.
    const std::string agent = "Tarnwick/" + AppInfo::version();
    EXPECT_EQ(request.headers.at("User-Agent"), agent);

    store.send(act::Install{}, [](State &s) { s.installing = true; });
    for (Step step : {Step::downloading, Step::uninstalling, Step::decompressing, Step::installed})
        store.receive(upd::Step{step}, [step](State &s) { s.installStep = step; });
    // The closing requests answer in whatever order the server and the pool give.
    ASSERT_TRUE(settle(store, [](const State &s) {
        return s.version && s.currentVersion == "1.12.0" && !s.installing && !s.gettingVersion &&
               !s.checkingStatus;
    }));
    store.advance(1); // the release check the install asked for
    ASSERT_TRUE(settle(store, [](const State &s) { return !s.hasNewVersion; }));
    store.finish();
    EXPECT_EQ(store.state().version->version, "0.0.1-fake");
    EXPECT_EQ(store.state().newVersion, "1.12.0");
    EXPECT_EQ(store.state().status, (StatusResponse{SignStatus::NotSignedIn, std::nullopt}));
    EXPECT_EQ(store.state().error, std::nullopt);
    for (const auto &r : server.requests())
        EXPECT_EQ(r.headers.at("User-Agent"), agent) << r.path; // the archive's download too

    store.send(act::Uninstall{});
    store.receive(upd::Step{Step::uninstalling}, [](State &s) { s.installStep = Step::uninstalling; });
    store.receive(upd::Step{Step::uninstalled}, [](State &s) { s.installStep = Step::uninstalled; });
    store.receive(upd::CleanCopilots{});
    EXPECT_EQ(env.installer().currentStep(), Step::uninstalled);
}

TEST_F(PrefCopilotLive, TheReleaseCheckCarriesTheTokenOnlyWhenOneIsSet) {
    server.route("/repos/github/copilot.vim/tags", 200, "[]");
    ASSERT_TRUE(service.releaseTags());
    EXPECT_EQ(server.requests().back().headers.count("Authorization"), 0u);

    settings.setString(kGitHubTokenKey, "ghp_fromTheSettings");
    ASSERT_TRUE(service.releaseTags());
    EXPECT_EQ(server.requests().back().headers.at("Authorization"), "Bearer ghp_fromTheSettings");
    {
        testing::ScopedEnv token(kGitHubTokenVariable, "ghp_fromTheEnvironment");
        ASSERT_TRUE(service.releaseTags());
        EXPECT_EQ(server.requests().back().headers.at("Authorization"), "Bearer ghp_fromTheEnvironment");
    }
    const std::string log = testing::TempDir::read(*logFile);
    EXPECT_NE(log.find("Shell excute curl"), std::string::npos);
    EXPECT_EQ(log.find("ghp_from"), std::string::npos);

    server.route("/repos/github/copilot.vim/tags", 403, R"({"message":"rate limited"})");
    EXPECT_TRUE(service.releaseTags()); // curl without --fail: the body is the answer, and it is no list

    // A tag list past its cap is refused, however the server sends it.
    server.route("/repos/github/copilot.vim/tags", 200, "[" + std::string(kReleaseTagsMaxBytes, ' ') + "]");
    const auto huge = service.releaseTags();
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().reason, "the answer is larger than 1 MB");

    // Nothing listening: the failure is curl's own message, not its progress meter.
    testing::ScopedEnv nowhere{"TARNWICK_GITHUB_API_URL", "http://127.0.0.1:1"};
    const auto refused = service.releaseTags();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason.rfind("curl: (7)", 0), 0u) << refused.error().reason;
}

TEST_F(PrefCopilotLive, TheNodeLookupAsksWhich) {
    fs::create_directories(env.dir / "tools");
    fs::create_symlink("/usr/bin/which", env.dir / "tools" / "which");
    {
        testing::ScopedEnv path("PATH", (env.dir / "tools").c_str());
        auto none = service.whichNode();
        EXPECT_FALSE(none);
    }
    const auto node = env.dir.write("bin/node", "#!/bin/sh\n");
    fs::permissions(node, fs::perms::owner_all);
    testing::ScopedEnv path("PATH",
                            ((env.dir / "bin").string() + ":" + (env.dir / "tools").string()).c_str());
    auto store = makeStore();
    store.send(act::FetchNodePath{}, [](State &s) { s.fetchingNodePath = true; });
    store.receive(upd::NodePaths{{node.string()}}, [&](State &s) {
        s.fetchingNodePath = false;
        s.nodePaths = {node.string()};
    });
}

} // namespace
} // namespace tw::prefcopilot
