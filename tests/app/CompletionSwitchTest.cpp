// The enable switch through the whole application: with "Enable Copilot in Xcode" off nothing of
// the editor reaches a language server, on start or after switching off; switched on, the focused
// document is opened at once. The server is the recording stand-in, the editor the in-memory one.
#include "app/Application.h"

#include "QtApp.h"
#include "accessibility/XcodeModel.h"
#include "copilot/CopilotFixture.h"
#include "testing/LocalServer.h"
#include "testing/TempDir.h"
#include "ui/icon/TarnwickIconWindow.h"

#include <QTest>
#include <gtest/gtest.h>

#include <fstream>

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class CompletionSwitchTest : public ::testing::Test {
protected:
    CompletionSwitchTest() {
        testing::qtApp();
        env.dir.write("project/App.xcodeproj/project.pbxproj", "");
        document = env.file("Sources/main.swift", "let a = 1\n");
        env.installFake(
            {{"completions",
              {{{"displayText", "let b = 2"},
                {"docVersion", 0},
                {"position", {{"line", 1}, {"character", 0}}},
                {"range",
                 {{"start", {{"line", 1}, {"character", 0}}}, {"end", {{"line", 1}, {"character", 0}}}}},
                {"text", "let b = 2"},
                {"uuid", "u1"}}}}});
        app = std::make_unique<Application>(
            Application::Options{.settings = settings, .globalShortcuts = false, .copilot = &env.clients()});
    }
    ~CompletionSwitchTest() override { app.reset(); }

    // Every message any server of this test received, in order.
    std::vector<json> received() const {
        std::vector<json> out;
        std::ifstream in(env.info().workingFolder() / "received.jsonl");
        for (std::string line; std::getline(in, line);)
            if (auto message = json::parse(line, nullptr, false); !message.is_discarded())
                out.push_back(std::move(message)); // a line still being written is skipped
        return out;
    }
    bool anyServerLaunched() const { return fs::exists(env.info().workingFolder() / "launched.txt"); }
    std::vector<json> documentMessages() const {
        std::vector<json> out;
        for (const auto &m : received())
            if (m.value("method", "").rfind("textDocument/", 0) == 0 ||
                m.value("method", "") == "getCompletionsCycling")
                out.push_back(m);
        return out;
    }
    void enable(bool on) {
        app->store().send(preference::Action(prefcopilot::Action(prefcopilot::upd::Enable{on})));
    }
    // Types and waits until the overlay has seen the new text (its caret subscription hashes it),
    // which comes after the edit's quiet period has begun.
    void type(ax::XcodeModel &xcode, const std::string &text) {
        xcode.type(text);
        seen(xcode);
    }
    void seen(ax::XcodeModel &xcode) {
        const long long hash = cursor::textHash(xcode.text());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return app->store().state().cursor.elementHashValue == hash; }, 10000));
        QTest::qWait(0);
    }

    testing::CopilotEnvironment env;
    testing::ScopedEnv config{"XDG_CONFIG_HOME", (env.dir / "config").c_str()};
    testing::ScopedEnv data{"XDG_DATA_HOME", (env.dir / "data").c_str()};
    testing::LocalServer feed;
    testing::ScopedEnv updateURL{"TARNWICK_UPDATE_URL", feed.base().c_str()};
    testing::ScopedEnv githubAPI{"TARNWICK_GITHUB_API_URL", feed.base().c_str()};
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>(); // a fresh profile: off
    FileURL document;
    std::unique_ptr<Application> app;
};

TEST_F(CompletionSwitchTest, OffNothingLeavesOnItCompletesOffAgainNothingMore) {
    app->start();
    ax::XcodeModel xcode{app->desktop(),
                         {.document = document.absoluteString(),
                          .workspacePath = (env.project / "App.xcodeproj").string(),
                          .text = "let a = 1\n"}};
    xcode.activate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->iconWindow().isVisible(); }, 10000)); // the hub saw it
    xcode.focusEditor();
    seen(xcode);
    type(xcode, "// ");
    type(xcode, "x");
    EXPECT_FALSE(anyServerLaunched());
    EXPECT_TRUE(received().empty());
    EXPECT_FALSE(app->store().state().cursor.completion.observing);

    // On: the focused document goes to the server at once, as the editor shows it.
    enable(true);
    ASSERT_TRUE(testing::waitFor([&] { return !documentMessages().empty(); }));
    EXPECT_EQ(documentMessages()[0]["method"], "textDocument/didOpen");
    EXPECT_EQ(documentMessages()[0]["params"]["textDocument"]["text"], "// xlet a = 1\n");
    type(xcode, "y");
    // The edit and the request it starts reach the server before it is switched off (they may take
    // a while to be read on a loaded machine).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto got = documentMessages();
            return got.size() >= 2 && got[got.size() - 2]["method"] == "textDocument/didChange" &&
                   got.back()["method"] == "getCompletionsCycling";
        },
        20000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !app->store().state().cursor.completion.completions.empty(); }, 20000));
    EXPECT_EQ(app->store().state().cursor.status, cursor::Status::completion);

    // Off again: what is shown goes, and nothing more reaches the server.
    enable(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->store().state().cursor.completion.observing; }, 10000));
    EXPECT_TRUE(app->store().state().cursor.completion.completions.empty());
    // Only the request's cancellation may still come.
    const auto before = documentMessages();
    type(xcode, "z");
    xcode.focus(xcode.window());
    xcode.focusEditor();
    seen(xcode);
    type(xcode, "w");
    EXPECT_EQ(documentMessages(), before);
}

} // namespace
} // namespace tw::app
