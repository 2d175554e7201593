// The client against the scripted fake server, for what the real one cannot show offline.
#include "copilot/Copilot.h"

#include "CopilotFixture.h"
#include "jsonrpc/Framing.h"
#include "support/Logger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <unistd.h>

using namespace tw;
using namespace tw::copilot;
using nlohmann::json;
using tw::testing::processAlive;
using tw::testing::waitFor;

namespace {

// A canned completion for the fake server. Tests copy it and change "uuid" to tell the items
// apart.
const json kItem = {
    {"displayText", "return 1"},
    {"docVersion", 0},
    {"position", {{"line", 0}, {"character", 4}}},
    {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 4}}}}},
    {"text", "    return 1"},
    {"uuid", "u-1"}};

// What the fake server received, in order (without its own bookkeeping request).
std::vector<json> received(Copilot &client) {
    // The fake server answers "fake/received" with every message it got, including its own
    // bookkeeping requests, which the loop drops.
    auto list = client.server().request("fake/received", json::object());
    EXPECT_TRUE(list) << list.error().description();
    std::vector<json> out;
    // When the request failed, the expectation above records it and the loop runs over an empty
    // array, so callers get an empty list.
    for (const auto &m : list ? *list : json::array())
        if (m.value("method", "") != "fake/received" && m.value("method", "") != "fake/documents")
            out.push_back(m);
    return out;
}

class CopilotTest : public ::testing::Test {
protected:
    // The member has the same name, so the free function is called through the global scope.
    std::vector<json> received(Copilot &client) { return ::received(client); }
    std::vector<std::string> methods(Copilot &client) {
        std::vector<std::string> out;
        // Answers to server requests carry no "method" and show up as "<answer>".
        for (const auto &m : received(client))
            out.push_back(m.value("method", "<answer>"));
        return out;
    }

    // A fresh scratch HOME, install folder and project for each test. Its destructor also checks
    // that every server started through client() has exited.
    tw::testing::CopilotEnvironment env;
};

// The fake returns three completions, one of them a repeated uuid, so the test can check that the
// count and order are kept.
TEST_F(CopilotTest, HandshakeThenEditorInfoThenRequestsWithDocumentsOnce) {
    json item2 = kItem;
    item2["uuid"] = "u-2";
    env.installFake({{"completions", {kItem, item2, kItem}}});
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client);
    // A second lookup of the same root returns the cached client, not a new server.
    EXPECT_EQ(*env.clients().instance(env.projectURL()), client);

    const auto version = client->getVersion();
    ASSERT_TRUE(version) << version.error().description();
    EXPECT_EQ(version->version, "0.0.1-fake");

    const auto swift = env.file("Sources/main.swift", "let x = 1\n");
    ASSERT_TRUE(client->open(swift));
    // Opening twice, and then opening the folder itself, still yields a single didOpen in the list
    // below.
    ASSERT_TRUE(client->open(swift));
    ASSERT_TRUE(client->open(FileURL::fromPath(env.project.string(), true)));
    // "let x = " is 8 characters long, so the changed "1" sits at character 8 to 9. The client
    // sends only that range, with text "2" and version 1.
    ASSERT_TRUE(client->change(swift, "let x = 2\n"));
    ax::SourceEditor::Context context;
    context.selects = {{{0, 4}, {0, 4}}};
    const auto completions = client->getCompletionsCycling(swift, context);
    ASSERT_TRUE(completions) << completions.error().description();
    ASSERT_EQ(completions->size(), 3u);
    EXPECT_EQ((*completions)[1].uuid, "u-2");
    ASSERT_TRUE(client->notifyAccepted("u-1"));
    ASSERT_TRUE(client->notifyRejected("u-2"));

    const auto messages = received(*client);
    std::vector<std::string> names;
    for (const auto &m : messages)
        names.push_back(m["method"]);
    // The handshake (initialize, initialized, setEditorInfo) completes before the first request.
    // Each document message is sent once.
    EXPECT_EQ(names, (std::vector<std::string>{"initialize", "initialized", "setEditorInfo", "getVersion",
                                               "textDocument/didOpen", "textDocument/didChange",
                                               "getCompletionsCycling", "notifyAccepted", "notifyRejected"}));
    const auto &init = messages[0]["params"];
    EXPECT_EQ(init["processId"], ::getpid());
    EXPECT_EQ(init["rootUri"], env.projectURL().absoluteString());
    // rootPath holds the same URI string as rootUri, not a file system path.
    EXPECT_EQ(init["rootPath"], init["rootUri"]);
    EXPECT_EQ(std::string(init["rootUri"]).rfind("file:///", 0), 0u);
    EXPECT_EQ(init["capabilities"], json::object());
    EXPECT_EQ(init["trace"], "off");
    EXPECT_EQ(messages[2]["params"]["editorInfo"], (json{{"name", "Xcode"}, {"version", "15.0.0"}}));
    // The didOpen has version 0 and the text read from disk, not the later change.
    EXPECT_EQ(messages[4]["params"]["textDocument"], (json{{"uri", swift.absoluteString()},
                                                           {"languageId", "swift"},
                                                           {"version", 0},
                                                           {"text", "let x = 1\n"}}));
    EXPECT_EQ(
        messages[5]["params"],
        (json{{"textDocument", {{"uri", swift.absoluteString()}, {"version", 1}}},
              {"contentChanges",
               {{{"range",
                  {{"start", {{"line", 0}, {"character", 8}}}, {"end", {{"line", 0}, {"character", 9}}}}},
                 {"text", "2"}}}}}));
    // The completion request names the version sent last (1) in both places, and a path relative
    // to the root.
    EXPECT_EQ(messages[6]["params"]["textDocument"]["version"], 1);
    EXPECT_EQ(messages[6]["params"]["doc"]["version"], 1);
    EXPECT_EQ(messages[6]["params"]["textDocument"]["relativePath"], "Sources/main.swift");
    EXPECT_EQ(messages[6]["params"]["position"], (json{{"line", 0}, {"character", 4}}));
    // messages[7] is notifyAccepted; messages[8] holds only the rejected uuid.
    EXPECT_EQ(messages[8]["params"], (json{{"uuids", {"u-2"}}}));
    // The profile's greeting came before the first frame and was skipped.
    client.reset();
}

TEST_F(CopilotTest, RootsDifferingByATrailingSlashAreTwoClients) {
    env.installFake();
    auto folder = env.client(env.projectURL());
    // The same folder without the directory flag gives a different URL, so it gets its own client
    // and its own server process.
    auto plain = env.client(FileURL::fromPath(env.project.string()));
    ASSERT_TRUE(folder && plain);
    EXPECT_NE(folder, plain);
    EXPECT_NE(folder->serverPid(), plain->serverPid());
}

TEST_F(CopilotTest, ServerRequestsAreAnsweredAndUnknownNotificationsDoNotHurt) {
    // Stray text comes before the first frame. After "initialized" the fake sends two requests,
    // two known notifications, one unknown notification and a LogMessage.
    env.installFake(
        {{"junk", "stray output before the first frame\n"},
         {"onInitialized",
          {{{"id", "cfg-1"},
            {"method", "workspace/configuration"},
            {"params", {{"items", {{{"section", "http"}}}}}}},
           {{"id", 7}, {"method", "copilot/unknownRequest"}, {"params", json::object()}},
           {{"method", "statusNotification"}, {"params", {{"status", "Warning"}, {"message", "quota"}}}},
           {{"method", "featureFlagsNotification"},
            {"params", {{"rt", true}, {"sn", true}, {"chat", false}}}},
           {{"method", "copilot/somethingNew"}, {"params", {{"x", 1}}}},
           {{"method", "LogMessage"}, {"params", {{"text", "raw"}}}}}}});
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client);
    // Answered only once the handshake is done, so the scripted messages are already on their way.
    const auto checked = client->checkStatus();
    ASSERT_TRUE(checked) << checked.error().description();
    // Six messages: the handshake messages and checkStatus, plus the client's two answers.
    EXPECT_TRUE(waitFor([&] { return received(*client).size() >= 6; }));
    std::map<json, json> answers;
    // Entries without a method are the client's answers, keyed by their id, which may be a string
    // or a number.
    for (const auto &m : received(*client))
        if (!m.contains("method"))
            answers[m["id"]] = m;
    // One item asked for, one null in the result.
    EXPECT_EQ(answers["cfg-1"]["result"], json::array({nullptr}));
    EXPECT_EQ(answers[7]["error"]["code"], -32601);
    // Only the two known notifications are kept. "copilot/somethingNew" is not recorded and does
    // not disturb the connection.
    const auto status = client->server().connection().recentStatus();
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(std::get<StatusNotificatinParams>(status[0]).status.rawValue, "Warning");
    EXPECT_EQ(status[1], StatusNotification(FeatureFlagsNotificationParams{true, true, false}));
    EXPECT_TRUE(waitFor([&] { return env.printed().size() >= 2; }));
    // The unknown request's failure is printed first, then the LogMessage frame as raw text.
    EXPECT_EQ(env.printed()[0], "failed to relay request: unrecognised method: copilot/unknownRequest");
    EXPECT_NE(env.printed()[1].find("\"LogMessage\""), std::string::npos);
}

TEST_F(CopilotTest, AServerThatDiesMidRequestIsDroppedAndLaunchedAgain) {
    // The fake exits when it receives getCompletionsCycling.
    env.installFake({{"crashOn", "getCompletionsCycling"}});
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->getVersion());
    const pid_t first = client->serverPid();
    const auto file = env.file("a.c", "int main() {}\n");
    const auto failed = client->getCompletionsCycling(file, ax::SourceEditor::Context{});
    ASSERT_FALSE(failed);
    // The pending request fails as a closed data stream, with code 3.
    EXPECT_TRUE(failed.error().isDataStreamClosed()) << failed.error().description();
    EXPECT_EQ(failed.error().rpc.code(), 3);
    // The dead client keeps failing the same way instead of reconnecting itself.
    EXPECT_TRUE(client->change(file, "x").error().isDataStreamClosed());
    // The cache drops the dead client. relaunchInterval is zero in this environment, so the next
    // lookup starts a new server.
    EXPECT_TRUE(waitFor([&] { return *env.clients().instance(env.projectURL()) != client; }));

    auto again = env.client(env.projectURL());
    ASSERT_TRUE(again);
    EXPECT_NE(again->serverPid(), first);
    EXPECT_TRUE(again->getVersion());
    // The crashed process is gone, not left behind.
    EXPECT_FALSE(processAlive(first));
}

TEST_F(CopilotTest, AServerSendingAnOversizedMessageIsDroppedAndEnded) {
    // The header announces far more bytes than the connection accepts, so the connection gives up
    // on the stream.
    env.installFake({{"rawAfterInitialized", "Content-Length: 999999999999\r\n\r\n{"}});
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client);
    const auto version = client->getVersion();
    ASSERT_FALSE(version);
    // The request already waiting is failed as a closed stream instead of hanging until the
    // timeout.
    EXPECT_TRUE(version.error().isDataStreamClosed()) << version.error().description();
    const pid_t pid = client->serverPid();
    EXPECT_TRUE(waitFor([&] { return *env.clients().instance(env.projectURL()) != client; }));
    EXPECT_TRUE(env.client(env.projectURL())); // the new server is ended with the test
    client.reset();
    // Releasing the last reference ends the old server.
    EXPECT_TRUE(waitFor([pid] { return !processAlive(pid); }));
}

TEST_F(CopilotTest, AMessageNestedTooDeeplyIsDroppedAndLoggedAndTheServerStays) {
    // 100,000 levels: copying its params used to overflow the stack of the reading thread.
    const std::string deep = R"({"jsonrpc":"2.0","method":"statusNotification","params":)" +
                             std::string(100000, '[') + std::string(100000, ']') + "}";
    // Sent raw right after "initialized", so it reaches the reading thread before the checkStatus
    // answer.
    env.installFake({{"rawAfterInitialized", jsonrpc::encodeFrame(deep)}});
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client);
    const pid_t pid = client->serverPid();
    const auto checked = client->checkStatus();
    // checkStatus still succeeds: the deep message is dropped, not treated as the end of the
    // stream.
    ASSERT_TRUE(checked) << checked.error().description();
    // The dropped status notification never reaches the history.
    EXPECT_TRUE(client->server().connection().recentStatus().empty());
    EXPECT_EQ(client->serverPid(), pid);
    // The whole log file is read. The line names the message's byte size and the 512-level limit.
    std::ifstream log(logfilePath());
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("dropped a message of " + std::to_string(deep.size()) +
                          " bytes nested deeper than 512 levels"),
              std::string::npos);
}

TEST_F(CopilotTest, ARootWhoseServerJustDiedIsNotRelaunchedAtOnce) {
    env.installFake();
    // An hour ensures the relaunch wait is still running when the lookup below is made.
    env.settings->relaunchInterval = std::chrono::hours(1);
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client && client->getVersion());
    ::kill(client->serverPid(), SIGKILL);
    // While the interval runs, lookups for this root fail as a closed stream instead of starting a
    // server.
    ASSERT_TRUE(waitFor([&] {
        auto next = env.clients().instance(env.projectURL());
        return !next && next.error().isDataStreamClosed();
    }));
    // Clearing the cache is not an exit: the next request launches at once.
    env.clients().clearInstances();
    // A client for the file system root starts and answers at once.
    auto other = env.client(FileURL::fromPath("/"));
    EXPECT_TRUE(other && other->getVersion());
}

// A server that ends before it answers (as the newest does on a Node older than it needs) is no
// closed stream: the error says why in words, and so does the root's next request while it is not
// launched again.
TEST_F(CopilotTest, AServerThatEndsBeforeItAnswersSaysWhy) {
    // The fake exits at once with status 24 and a colour-coded line on its error output.
    env.installFake(
        {{"exitAtStart",
          {{"status", 24},
           {"stderr",
            "\x1b[31mNode.js 22.13 is required to run GitHub Copilot but found %NODE%\x1b[0m\n"}}}});
    env.settings->relaunchInterval = std::chrono::hours(1);
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client);
    const auto version = client->getVersion();
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().kind, Error::Kind::launch);
    const std::string why = version.error().description();
    // The colour escapes are stripped, and the server's own line follows the fixed prefix. Only
    // the text up to "found " is checked.
    EXPECT_EQ(why.rfind("The language server did not start: it exited with status 24. Its error output:\n"
                        "Node.js 22.13 is required to run GitHub Copilot but found ",
                        0),
              0u)
        << why;
    // While the relaunch interval runs, the root's next lookup repeats the same launch error, word
    // for word.
    EXPECT_TRUE(waitFor([&] {
        const auto next = env.clients().instance(env.projectURL());
        return !next && next.error().kind == Error::Kind::launch && next.error().description() == why;
    }));
}

// A server whose package needs a newer Node than its login shell has is not started at all; one
// whose need is met, or that sets no lower bound, is.
TEST_F(CopilotTest, AServerIsNotStartedOnANodeOlderThanItsPackageNeeds) {
    env.installFake();
    // The engines range is read from package.json in the bin folder.
    const auto package = env.info().binFolder() / "package.json"; // beside its dist folder
    // The fake's launched.txt is compared before and after a lookup, to show whether a server was
    // started.
    const auto launches = [&] {
        return tw::testing::TempDir::read(env.info().workingFolder() / "launched.txt");
    };
    const struct {
        const char *engines;
        std::string refusal; // empty: it starts
    } cases[] = {
        {">=99", "The language server needs Node.js 99.0.0 or newer (\">=99\" in " + package.string() +
                     "), but the node on the login shell's PATH is "},
        {"^16 || >=18.0", ""},
        {"<99", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.engines);
        std::ofstream(package) << json{{"name", "server"}, {"engines", {{"node", c.engines}}}}.dump();
        // Each case starts from an empty cache, so the new package.json is read again.
        env.clients().clearInstances();
        const std::string before = launches();
        if (c.refusal.empty()) {
            auto client = env.client(env.projectURL());
            ASSERT_TRUE(client);
            EXPECT_TRUE(client->getVersion());
            continue;
        }
        const auto refused = env.clients().instance(env.projectURL());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Error::Kind::launch);
        EXPECT_EQ(refused.error().description().rfind(c.refusal, 0), 0u) << refused.error().description();
        EXPECT_NE(refused.error().description().find(" (/"), std::string::npos); // where that node is
        // Refused before launch: launched.txt is unchanged.
        EXPECT_EQ(launches(), before);
    }
    // No node at all where the login shell looks.
    env.dir.write("home/.bash_profile", "PATH=" + (env.dir / "empty").string() + "\n");
    std::ofstream(package) << json{{"engines", {{"node", ">=20"}}}}.dump();
    env.clients().clearInstances();
    const auto none = env.clients().instance(env.projectURL());
    ASSERT_FALSE(none);
    // ">=20" is reported as 20.0.0, and the message says no node was found at all.
    EXPECT_EQ(none.error().description(), "The language server needs Node.js 20.0.0 or newer (\">=20\" in " +
                                              package.string() +
                                              "), and no node was found on the login shell's PATH.");
}

// Each row pairs an exit status and error output with the exact sentence the client shows.
TEST(DescribeServerExit, SaysTheStatusAndTheFirstLinesAsTheyRead) {
    const std::string start = "The language server did not start: ";
    const struct {
        ExitStatus status;
        std::string errorOutput, said;
    } cases[] = {
        {{false, 24},
         "Node.js 22.13 is required\n",
         start + "it exited with status 24. Its error output:\nNode.js 22.13 is required"},
        {{false, 127},
         "bash: cannot set terminal process group (4518): Inappropriate ioctl for device\n"
         "bash: no job control in this shell\nbash: line 1: exec: node: not found\n",
         start +
             "it exited with status 127 (no node was found on the login shell's PATH). Its error output:\n"
             "bash: line 1: exec: node: not found"},
        {{true, 9}, "", start + "it was ended by SIGKILL, and wrote nothing to its error output."},
        {{false, 1},
         "\x1b[1;31merror\x1b[0m:\tbad\r\n\n\n1\n2\n3\n4\n5\n6\n7\n",
         start + "it exited with status 1. Its error output:\nerror: bad\n1\n2\n3\n4\n5"},
        {{false, 2},
         std::string(400, 'x'),
         start + "it exited with status 2. Its error output:\n" + std::string(300, 'x') + "…"},
    };
    // The 127 row leaves out the two job-control lines and adds the login-shell hint. The
    // signalled row names SIGKILL. The status-1 row strips the colour escapes, turns the tab into
    // a space, drops the CR and blank lines and keeps six lines. The 400-character line is cut to
    // 300 characters plus "…".
    for (const auto &c : cases)
        EXPECT_EQ(describeServerExit(c.status, c.errorOutput), c.said);
}

TEST_F(CopilotTest, NothingWorksWhileTheServerIsNotInstalled) {
    // Before any install, a lookup fails as notInstalled rather than trying a launch.
    EXPECT_EQ(env.clients().instance(env.projectURL()).error().kind, Error::Kind::notInstalled);
    env.installFake();
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client && client->getVersion());
    ASSERT_TRUE(env.installer().uninstall({}));
    // After uninstalling, new lookups fail as notInstalled.
    EXPECT_EQ(env.clients().instance(env.projectURL()).error().kind, Error::Kind::notInstalled);
    // A client taken before the uninstall fails the same way for requests and opens.
    EXPECT_EQ(client->getVersion().error().kind, Error::Kind::notInstalled);
    EXPECT_EQ(client->open(env.file("b.c", "")).error().kind, Error::Kind::notInstalled);
}

TEST_F(CopilotTest, AFileThatCouldNotBeReadIsOpenedLater) {
    env.installFake();
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client);
    const auto missing = FileURL::fromPath((env.project / "later.c").string());
    // A failed read is not remembered as opened, so a later open tries again.
    EXPECT_EQ(client->open(missing).error().kind, Error::Kind::file);
    // UTF-16 with its byte-order mark, as some editors save: the server gets the text, not bytes.
    env.file("later.c", std::string("\xFF\xFE"
                                    "c\0a\0f\0\xE9\0\n\0",
                                    12));
    // The same URL now opens and sends one didOpen holding the decoded text.
    ASSERT_TRUE(client->open(missing));
    const auto messages = received(*client);
    ASSERT_EQ(messages.back()["method"], "textDocument/didOpen");
    EXPECT_EQ(messages.back()["params"]["textDocument"]["text"], "caf\xc3\xa9\n");
}

TEST(DecodeFileText, ByTheByteOrderMarkElseUTF8) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"plain", "plain"},
        {"\xEF\xBB\xBFwith mark", "with mark"},
        {std::string("\xFE\xFF\0h\0\xE9\xD8\x3D\xDE\x00", 10), "h\xC3\xA9\xF0\x9F\x98\x80"}, // big endian
        {std::string("\xFF\xFEh\0\x3D\xD8", 6), "h\xEF\xBF\xBD"}, // a lone surrogate
        {std::string("\xFF\xFEh\0i", 5), "h\xEF\xBF\xBD"},        // an odd last byte
        {"caf\xE9!", "caf\xEF\xBF\xBD!"},                         // no mark, not UTF-8
        {"", ""},
    };
    // decodeFileText returns text for every row, including the empty input. PrintToString shows
    // the raw bytes when a row fails.
    for (const auto &[bytes, text] : rows)
        EXPECT_EQ(decodeFileText(bytes), text) << ::testing::PrintToString(bytes);
}

// While the handshake is still under way, an open (from a change of focus) and a change (from
// typing) wait for it at the same time. Whichever goes first, the server is told of the document
// before any change of it, and ends up with the editor's text, not the file's.
TEST_F(CopilotTest, ADocumentIsOpenedBeforeItChangesAndEndsWithTheEditorsText) {
    // Slows the fake's handshake, so every open and change below arrives while it is still under
    // way.
    env.installFake({{"slowInitialize", 300}});
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client);
    std::vector<std::thread> callers;
    // For each of six files, an open and a change run on separate threads and race each other.
    for (int i = 0; i < 6; ++i) {
        const auto file = env.file("f" + std::to_string(i) + ".c", "on disk\n");
        callers.emplace_back([&client, file] { EXPECT_TRUE(client->open(file)); });
        callers.emplace_back([&client, file] { EXPECT_TRUE(client->change(file, "typed\n")); });
    }
    for (auto &caller : callers)
        caller.join();
    ax::SourceEditor::Context context;
    // The completion request carries the editor's text, which differs from asked.c on disk.
    context.content = "asked about\n";
    ASSERT_TRUE(client->complete(env.file("asked.c", "on disk\n"), context));

    const auto uriOf = [&](const std::string &name) {
        return FileURL::fromPath((env.project / name).string()).absoluteString();
    };
    // Each document's messages, as the server got them.
    std::map<std::string, std::vector<json>> perFile;
    // Messages are grouped by document URI, keeping the order the server received them in.
    for (const auto &m : received(*client)) {
        const std::string method = m.value("method", "");
        if (method.rfind("textDocument/", 0) == 0 || method == "getCompletionsCycling")
            perFile[m["params"]["textDocument"]["uri"]].push_back(m);
    }
    // What the fake holds now, per URI, after all the threads are done.
    auto held = client->server().request("fake/documents", json::object());
    ASSERT_TRUE(held) << held.error().description();
    for (int i = 0; i < 6; ++i) {
        const auto &messages = perFile[uriOf("f" + std::to_string(i) + ".c")];
        ASSERT_FALSE(messages.empty());
        // Whichever thread ran first, the server learns of the document before any change to it.
        EXPECT_EQ(messages.front()["method"], "textDocument/didOpen");
        EXPECT_EQ((*held)["documents"][uriOf("f" + std::to_string(i) + ".c")]["text"], "typed\n");
    }
    const auto &asked = perFile[uriOf("asked.c")];
    // Exactly two: the didOpen made by complete, holding the context's text, then the request
    // itself.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0]["method"], "textDocument/didOpen");
    EXPECT_EQ(asked[0]["params"]["textDocument"]["text"], "asked about\n");
    EXPECT_EQ(asked[1]["method"], "getCompletionsCycling");
}

// What a server is sent for each edit: to one that takes edits, the range that changed (the whole
// text only while a lone CR makes the server's lines differ), else the whole text; versions one up each
// time. Either way the server ends each step with the editor's text.
TEST(CopilotChanges, GoAsEditsWhereTheServerTakesThemAndTheServerKeepsTheEditorsText) {
    // The two LSP sync kinds: 2 (incremental) takes range edits, 1 (full) takes the whole text
    // each time.
    for (const int sync : {2, 1}) {
        SCOPED_TRACE("change kind " + std::to_string(sync));
        // A new environment and server per kind, so the message counts below start from zero.
        tw::testing::CopilotEnvironment env;
        env.installFake({{"sync", sync}});
        auto client = env.client(env.projectURL());
        ASSERT_TRUE(client);
        const auto file = env.file("Sources/App.swift", tw::testing::editedDocument());
        // Opened from disk with the same text the ChunkedText starts from, so both sides agree
        // before the first step.
        ASSERT_TRUE(client->open(file));
        ChunkedText text(tw::testing::editedDocument());
        const auto steps = tw::testing::editSteps();
        for (const auto &step : steps) {
            step.edit(text);
            ASSERT_TRUE(client->change(file, text)) << step.name;
            // After every step the fake's copy must equal the editor's text and carry the version
            // the client sent last.
            auto held = client->server().request("fake/documents", json::object());
            ASSERT_TRUE(held) << held.error().description();
            const auto &document = (*held)["documents"][file.absoluteString()];
            ASSERT_EQ(document["text"], text.utf8()) << step.name;
            EXPECT_EQ(document["version"], client->sentVersion(file)) << step.name;
            EXPECT_EQ((*held)["versionErrors"], json::array());
        }
        std::size_t edits = 0, whole = 0, versions = 0;
        for (const auto &m : received(*client)) {
            if (m.value("method", "") != "textDocument/didChange")
                continue;
            // Each didChange is one version higher than the one before, starting at 1.
            EXPECT_EQ(m["params"]["textDocument"]["version"], ++versions);
            ASSERT_EQ(m["params"]["contentChanges"].size(), 1u);
            const auto &change = m["params"]["contentChanges"][0];
            // A change with a range is an edit; one without is the whole text.
            ++(change.contains("range") ? edits : whole);
            // An edit is what changed, never the text around it; two places changed within one
            // pause are one range from the first to the second.
            const std::string step = steps[versions - 1].name;
            if (change.contains("range") && step != "two places within one pause") {
                EXPECT_LT(change["text"].get<std::string>().size(), 100u) << step;
            }
        }
        EXPECT_EQ(versions, steps.size());
        // Where edits are taken, only the steps while the text holds a lone CR go whole: its typing,
        // the key beside it and its deletion.
        EXPECT_EQ(whole, sync == 2 ? 3u : steps.size());
        // With 15 steps, kind 2 gives 15 - 3 = 12 edits, and kind 1 gives none.
        EXPECT_EQ(edits, steps.size() - whole);
    }
}

TEST_F(CopilotTest, ASilentServerTimesOut) {
    // The fake never answers checkStatus.
    env.installFake({{"silentOn", "checkStatus"}});
    env.settings->requestTimeout = std::chrono::milliseconds(300);
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client && client->getVersion());
    const auto status = client->checkStatus();
    ASSERT_FALSE(status);
    // The failure is the transport's timeout, after the 300 ms set above.
    EXPECT_TRUE(status.error().rpc.is(jsonrpc::TransportError::timedOut));
    // A timeout does not drop the server: the next request is answered.
    EXPECT_TRUE(client->getVersion());
}

TEST_F(CopilotTest, SignInHandsOverTheCodeAndOnlyAWebAddress) {
    env.installFake();
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client);
    const auto started = client->signInInitiate();
    ASSERT_TRUE(started) << started.error().description();
    // The device code goes to the pasteboard, and the verification address is opened once.
    EXPECT_EQ(env.pasteboard, "FAKE-CODE");
    EXPECT_EQ(env.opened, std::vector<std::string>{"https://github.com/login/device"});
    client.reset();
    // Dropping both references and the cache means the next client starts a new fake, which reads
    // the rewritten config.
    env.clients().clearInstances();

    std::ofstream(env.info().workingFolder() / "fake-config.json")
        << json{{"verificationUri", "file:///etc/passwd"}};
    client = env.client(env.projectURL());
    ASSERT_TRUE(client && client->signInInitiate());
    // The file: address is not opened, so the list stays at the one earlier entry.
    EXPECT_EQ(env.opened.size(), 1u);
}

TEST_F(CopilotTest, CurrentVersionReadsTheVersionFileAsItIs) {
    EXPECT_EQ(env.clients().currentVersion(), "1.11.4");
    env.installDist(tw::testing::kFakeServer.parent_path(), "1.41.0\n");
    // The version file is returned as written, trailing newline included.
    EXPECT_EQ(env.clients().currentVersion(), "1.41.0\n");
}

TEST_F(CopilotTest, ReleasedClientsLeaveNoServerBehind) {
    env.installFake();
    auto client = env.client(env.projectURL());
    ASSERT_TRUE(client && client->getVersion());
    const pid_t pid = client->serverPid();
    env.clients().clearInstances();
    // clearInstances only forgets the client; a reference still held keeps the server running and
    // answering.
    EXPECT_TRUE(processAlive(pid)) << "a client still held keeps its server";
    EXPECT_TRUE(client->getVersion());
    client.reset();
    // Releasing that last reference ends the server.
    EXPECT_TRUE(waitFor([pid] { return !processAlive(pid); }));
}

} // namespace
