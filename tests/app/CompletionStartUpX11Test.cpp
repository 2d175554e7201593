// The real tarnwick executable with its stand-in editor on a private X server, keys through XTEST,
// and the scripted language server slow to start: a key typed the moment the editor's window shows
// (while the editor comes to the front and the server starts) gets its completion request.
#include "AppEnvironment.h"
#include "XServer.h"
#include "support/Process.h"
#include "testing/TempDir.h"
#include "testing/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace tw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the scripted server received, one message a line; a line still being written is skipped.
std::vector<json> received(const fs::path &workingFolder) {
    std::vector<json> out;
    std::ifstream in(workingFolder / "received.jsonl");
    for (std::string line; std::getline(in, line);)
        if (auto message = json::parse(line, nullptr, false); !message.is_discarded())
            out.push_back(std::move(message));
    return out;
}

TEST(CompletionStartUp, AKeyTypedAsTheEditorShowsGetsItsRequestEveryTime) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::AppEnvironment outside; // the update feed and the code host on a local port
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        testing::TempDir home;
        const auto file = home.write("project/main.swift", "let a = 1\n");
        home.write("project/App.xcodeproj/project.pbxproj", "");
        home.write("config/fun.orvenna.Tarnwick/UserDefaults.json", R"({"pref.coplilot.enable": true})");
        const fs::path copilot = home / "data/fun.orvenna.Tarnwick/Copilot";
        fs::create_directories(copilot / "bin/dist");
        fs::create_directories(copilot / "current");
        fs::create_symlink(fs::path(TW_SOURCE_DIR) / "tests/copilot/fake-language-server.js",
                           copilot / "bin/dist/language-server.js");
        const json item = {
            {"displayText", "let b = 2"},
            {"docVersion", 0},
            {"position", {{"line", 0}, {"character", 1}}},
            {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 1}}}}},
            {"text", "let b = 2"},
            {"uuid", "u1"}};
        // The server takes a second to start.
        std::ofstream(copilot / "current/fake-config.json")
            << json{{"slowInitialize", 1000}, {"completions", {item}}}.dump();

        Environment extra = x.environment();
        extra["SHELL"] = "/bin/bash";
        auto app = Process::start(testing::tarnwickProcess(extra, home.path(), {"--editor", file.string()}));
        ASSERT_TRUE(app) << app.error().message;
        // The editor's window as soon as it exists (xdotool's own waiting looks only twice a second).
        std::string id;
        ASSERT_TRUE(tw::testing::waitFor(
            [&] {
                const auto window = x.run("xdotool", {"search", "--name", "main.swift"});
                if (window && !window->empty())
                    id = window->substr(0, window->find('\n'));
                return !id.empty();
            },
            std::chrono::seconds(30)));
        // At once: the editor is still coming to the front and the server still starting.
        ASSERT_TRUE(x.run("xdotool", {"windowfocus", "--sync", id}));
        ASSERT_TRUE(x.run("xdotool", {"type", "b"}));

        EXPECT_TRUE(tw::testing::waitFor(
            [&] {
                const auto messages = received(copilot / "current");
                return std::any_of(messages.begin(), messages.end(), [](const json &m) {
                    return m.value("method", "") == "getCompletionsCycling";
                });
            },
            std::chrono::seconds(30)));
        // The server had the typed text when it was asked.
        std::string text;
        for (const auto &m : received(copilot / "current")) {
            const std::string method = m.value("method", "");
            if (method == "textDocument/didOpen")
                text = m["params"]["textDocument"]["text"];
            else if (method == "textDocument/didChange")
                text = m["params"]["contentChanges"][0]["text"];
            else if (method == "getCompletionsCycling")
                break;
        }
        EXPECT_NE(text.find('b'), std::string::npos) << text;
        app->terminate();
        EXPECT_TRUE(app->wait(std::chrono::seconds(10)));
    }
}

} // namespace
} // namespace tw
