// The real tarnwick executable asked to end (SIGTERM, as the session ends it) while its language
// server hangs in the handshake and ignores everything short of SIGKILL and its release check waits
// on a server that never answers: the application ends in time, says which step took long, and no
// server process remains.
#include "AppEnvironment.h"
#include "XServer.h"
#include "support/Process.h"
#include "testing/TempDir.h"
#include "testing/WaitFor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(Quit, TheSessionsEndEndsTheApplicationAndItsHungServer) {
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::TempDir home;
    // Completions switched on, the stand-in server installed and told to hang.
    home.write("config/fun.orvenna.Tarnwick/UserDefaults.json", R"({"pref.coplilot.enable": true})");
    const fs::path copilot = home / "data/fun.orvenna.Tarnwick/Copilot";
    fs::create_directories(copilot / "bin/dist");
    fs::create_symlink(fs::path(TW_SOURCE_DIR) / "tests/copilot/fake-language-server.js",
                       copilot / "bin/dist/language-server.js");
    home.write("data/fun.orvenna.Tarnwick/Copilot/current/fake-config.json",
               R"({"silentOn": "initialize", "stubborn": true})");
    home.write("project/Package.swift", "// swift-tools-version:5.9\n");
    const fs::path source = home.write("project/main.swift", "let a = 1\n");

    // The code host's API takes the connection and never answers: the release check's curl hangs.
    const int hole = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(hole, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(hole, 16), 0);
    ASSERT_EQ(::getsockname(hole, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    Environment env = x.environment();
    env["SHELL"] = "/bin/bash";
    env["TARNWICK_GITHUB_API_URL"] = silent;
    env["TARNWICK_UPDATE_URL"] = silent;
    ProcessOptions options = testing::tarnwickProcess(env, home.path(), {"--editor", source.string()});
    auto out = std::make_shared<std::string>();
    auto outMutex = std::make_shared<std::mutex>();
    options.onStdout = [out, outMutex](std::string_view piece) {
        std::lock_guard lock(*outMutex);
        out->append(piece);
    };
    auto app = Process::start(std::move(options));
    ASSERT_TRUE(app) << app.error().message;

    // The editor comes up, its document goes to a server, and the server hangs in the handshake.
    const fs::path launched = copilot / "current/launched.txt";
    const fs::path received = copilot / "current/received.jsonl";
    ASSERT_TRUE(tw::testing::waitFor(
        [&] { return testing::TempDir::read(received).find("\"initialize\"") != std::string::npos; },
        std::chrono::seconds(30)));
    pid_t server = 0;
    std::ifstream(launched) >> server;
    ASSERT_GT(server, 0);
    // The release check is under way.
    ASSERT_TRUE(tw::testing::waitFor(
        [&] {
            std::lock_guard lock(*outMutex);
            return out->find("Shell excute curl") != std::string::npos;
        },
        std::chrono::seconds(30)));

    const auto asked = Clock::now();
    app->terminate();
    const auto status = app->wait(std::chrono::seconds(30));
    const auto took = Clock::now() - asked;
    ASSERT_TRUE(status) << "the application did not end";
    // Ended cleanly: had the steps gone past the ending's own deadline (within what a session waits
    // before it kills), the guard would have stopped it with a failure. How long it took is printed,
    // not judged: a loaded machine stretches it.
    EXPECT_TRUE(status->success()) << status->shellStatus();
    std::cout << "quit " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after SIGTERM\n";
    {
        // The step that waited is named in the log.
        std::lock_guard lock(*outMutex);
        EXPECT_NE(out->find("quitting: ending the language servers took "), std::string::npos) << *out;
        EXPECT_NE(out->find(" ms after being asked"), std::string::npos) << *out;
    }
    EXPECT_FALSE(::kill(server, 0) == 0) << "server " << server << " outlived the application";
    if (::kill(server, 0) == 0)
        ::kill(server, SIGKILL);
    ::close(hole);
}

} // namespace
} // namespace tw
