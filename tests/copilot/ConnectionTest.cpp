/*
 * Drives a CustomJSONRPCServerConnection from an in-memory channel and checks where each incoming
 * JSON-RPC message ends up. Status and feature-flag notifications go to the status stream.
 * Standard notifications and server requests go to the event stream. Relay failures and raw log
 * frames go to the standardOutput callback. The fixture records all three outputs, and the
 * closings, in vectors before any message is pushed. The assertions read those vectors right after
 * a push without waiting, while answers written back to the channel are awaited with
 * waitForMessages.
 */
#include "copilot/CustomJSONRPCServerConnection.h"

#include "base/ThreadGroup.h"
#include "features/xcoderuntime/LogTail.h"
#include "jsonrpc/MemoryChannel.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <unistd.h>

using namespace tw::copilot;
using nlohmann::json;
using tw::testing::MemoryChannel;

namespace {

class ConnectionTest : public ::testing::Test {
protected:
    ConnectionTest() {
        tw::copilot::ConnectionOptions options;
        // Three entries kept: after the fourth status notification in the first test, the oldest
        // is gone and recent[0] equals status[1].
        options.statusHistory = 3;
        // Collects every relay failure ("failed to relay ...") and every raw LogMessage body the
        // connection prints.
        options.standardOutput = [this](const std::string &line) { printed.push_back(line); };
        // Counted rather than flagged, so a test can prove the close is reported exactly once.
        options.onClosed = [this] { ++closed; };
        // The channel is shared with the connection, so the tests can keep pushing into it and
        // reading answers from it.
        connection = std::make_unique<CustomJSONRPCServerConnection>(channel, writers, options);
        // The Subscription handles are kept for the fixture's whole life, and both sinks are
        // attached before any test pushes a message.
        subscriptions.push_back(
            connection->eventSequence().sink([this](const ServerEvent &e) { events.push_back(e); }));
        subscriptions.push_back(
            connection->statusSequence().sink([this](const StatusNotification &s) { status.push_back(s); }));
    }

    // Builds a notification with no "id". Passing std::nullopt leaves "params" out entirely, which
    // drives the "missing params" failure path.
    void notification(const std::string &method, std::optional<json> params) {
        json m = {{"jsonrpc", "2.0"}, {"method", method}};
        if (params)
            m["params"] = *params;
        channel->pushMessage(m);
    }

    tw::ThreadGroup writers{"connection writer", "tw-test-writer"}; // outlives the connection
    std::shared_ptr<MemoryChannel> channel = std::make_shared<MemoryChannel>();
    std::unique_ptr<CustomJSONRPCServerConnection> connection;
    std::vector<tw::Subscription> subscriptions;
    std::vector<ServerEvent> events;
    std::vector<StatusNotification> status;
    std::vector<std::string> printed;
    int closed = 0;
};

// Each line of input lands in one of the status stream, the printed lines, or nowhere; none
// becomes an event.
TEST_F(ConnectionTest, RoutesCopilotNotificationsToTheStatusStream) {
    notification("statusNotification", json{{"status", "Normal"}, {"message", ""}});
    // States the client does not act on still decode; extra members are skipped.
    notification("statusNotification", json{{"busy", false},
                                            {"kind", "Error"},
                                            {"status", "Error"},
                                            {"message", "You are not signed into GitHub."}});
    // Carries all three flags and becomes status[2]; the two-flag form below fails to relay.
    notification("featureFlagsNotification", json{{"rt", true}, {"sn", false}, {"chat", true}});
    // No "message": fails to relay and is printed, the first of three such failures.
    notification("statusNotification", json{{"status", "Normal"}});
    notification("featureFlagsNotification", json{{"rt", true}, {"sn", false}});
    // The third failure, "missing params". The two that follow are neither relayed nor printed.
    notification("statusNotification", std::nullopt);
    notification("conversation/preconditionsNotification", json{{"a", 1}});
    notification("didChangeStatus", json{{"kind", "Error"}});
    // Pushed as raw bytes through encodeFrame rather than pushMessage, so the printed line can be
    // compared with this exact body text.
    const std::string logBody = R"({"jsonrpc":"2.0","method":"LogMessage","params":{"text":"hi"}})";
    channel->push(tw::jsonrpc::encodeFrame(logBody));

    // Exactly three survive: the two full status notifications and the three-flag feature
    // notification, in arrival order.
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(status[0],
              StatusNotification(StatusNotificatinParams{StatusNotificatinParams::StatusType::normal, ""}));
    EXPECT_EQ(std::get<StatusNotificatinParams>(status[1]).status.rawValue, "Error");
    EXPECT_EQ(status[2], StatusNotification(FeatureFlagsNotificationParams{true, false, true}));
    EXPECT_TRUE(events.empty());
    // Four lines: the three failures, then the LogMessage body.
    ASSERT_EQ(printed.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(printed[i].rfind("failed to relay notification: ", 0), 0u) << printed[i];
    EXPECT_EQ(printed[3], logBody);

    // Only the latest few are kept for late readers.
    notification("statusNotification", json{{"status", "InProgress"}, {"message", "m"}});
    // The fourth status pushes the first out of the three-entry history, leaving status[1],
    // status[2] and the new one.
    const auto recent = connection->recentStatus();
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0], status[1]);
    EXPECT_EQ(recent[2], StatusNotification(StatusNotificatinParams{{"InProgress"}, "m"}));
}

// A server flooding its log, or sending what cannot be relayed, over and over: each kind passes
// its burst to the terminal and the rest is counted; one kind does not starve another.
TEST_F(ConnectionTest, AFloodOfPrintedLinesIsCutShort) {
    // The LogMessage frame is repeated 10,000 times and pushed as one chunk.
    const std::string logBody = R"({"jsonrpc":"2.0","method":"LogMessage","params":{"text":"hi"}})";
    std::string frames;
    for (int i = 0; i < 10'000; ++i)
        frames += tw::jsonrpc::encodeFrame(logBody);
    channel->push(frames);
    // A different kind of line, sent after the flood, must still get through.
    notification("statusNotification", std::nullopt);
    // 101 = a burst of 100 log lines (printed[0] to printed[99]) plus the one relay failure. The
    // other 9,900 log lines are only counted.
    ASSERT_EQ(printed.size(), 101u);
    EXPECT_EQ(printed[99], logBody);
    EXPECT_EQ(printed[100], "failed to relay notification: missing params");
}

// Newer servers send notifications the client has no use for ("didChangeStatus", tools, agents):
// each method is logged once, at debug level, and nothing is relayed or printed.
TEST_F(ConnectionTest, NotificationsItDoesNotHandleAreLoggedOnceAtDebugLevel) {
    // The handler is global to the process, so its level is saved here and restored below. Without
    // debug level the lines searched for are not written.
    auto &handler = tw::logger().handler();
    const auto level = handler.logLevel();
    handler.setLogLevel(tw::log::Level::debug);
    // The tail is opened before the notifications, and log.text() is read only after they are
    // sent.
    tw::testing::LogTail log;
    // Named after this process: other test programs write to the same log file meanwhile.
    const std::string tag = "#" + std::to_string(::getpid());
    const std::vector<std::string> methods{"didChangeStatus" + tag, "didChangeStatus/v2" + tag,
                                           "copilot/mcpTools" + tag, "copilot/customAgent/didChange" + tag};
    // Three rounds of every method: the assertions below still expect a single log line per
    // method.
    for (int round = 0; round < 3; ++round)
        for (const auto &method : methods)
            notification(method, json::object());
    // Restored before the checks, so a failing assertion cannot leave the process logging at debug
    // level.
    handler.setLogLevel(level);

    std::map<std::string, std::vector<std::string>> lines;
    std::istringstream text(log.text());
    // Groups the lines by method. The pid tag keeps lines from other processes writing the same
    // log out of the count.
    for (std::string line; std::getline(text, line);)
        for (const auto &method : methods)
            if (line.ends_with("unhandled server notification: " + method))
                lines[method].push_back(line);
    for (const auto &method : methods) {
        ASSERT_EQ(lines[method].size(), 1u) << method;
        // The level appears as " debug " inside the line's prefix.
        EXPECT_NE(lines[method][0].find(" debug "), std::string::npos) << lines[method][0];
    }
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(status.empty());
    EXPECT_TRUE(printed.empty());
}

// Five notifications in, three events and two printed failures out.
TEST_F(ConnectionTest, StandardNotificationsBecomeEvents) {
    notification("window/logMessage", json{{"type", 3}, {"message", "[lsp] initialized"}});
    // With no params this still relays, as an event whose params are null (events[1]).
    // window/logMessage without params fails below.
    notification("telemetry/event", std::nullopt);
    notification("$/progress", json{{"token", "t"}, {"value", {{"kind", "end"}}}});
    notification("window/logMessage", std::nullopt);
    // A numeric "uri" is the second printed failure.
    notification("textDocument/publishDiagnostics", json{{"uri", 3}});
    ASSERT_EQ(events.size(), 3u);
    const auto &log = std::get<ServerNotification>(events[0]);
    EXPECT_EQ(log.method, "window/logMessage");
    EXPECT_EQ(log.params["message"], "[lsp] initialized");
    EXPECT_TRUE(std::get<ServerNotification>(events[1]).params.is_null());
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0], "failed to relay notification: missing params");
    EXPECT_TRUE(status.empty());
}

// Four requests, each with an id. Two are relayed as events and all four are answered, so none is
// left waiting.
TEST_F(ConnectionTest, AnswersServerRequestsSoTheServerNeverWaits) {
    // Two items are asked for, and the answer holds one null per item: [null, null].
    channel->pushMessage({{"jsonrpc", "2.0"},
                          {"id", "cfg-1"},
                          {"method", "workspace/configuration"},
                          {"params", {{"items", {{{"section", "github.copilot"}}, {{"section", "http"}}}}}}});
    channel->pushMessage({{"jsonrpc", "2.0"},
                          {"id", 4},
                          {"method", "client/registerCapability"},
                          {"params", {{"registrations", json::array()}}}});
    // Unknown method: answered with JSON-RPC's "method not found" code (-32601) and printed.
    channel->pushMessage(
        {{"jsonrpc", "2.0"}, {"id", 5}, {"method", "copilot/openURL"}, {"params", json::object()}});
    // No params: answered with JSON-RPC's "invalid params" code (-32602) and printed as "missing
    // params".
    channel->pushMessage({{"jsonrpc", "2.0"}, {"id", 6}, {"method", "window/showDocument"}});

    ASSERT_EQ(events.size(), 2u);
    const auto &configuration = std::get<ServerRequest>(events[0]);
    EXPECT_EQ(configuration.id, "cfg-1");
    EXPECT_EQ(configuration.method, "workspace/configuration");
    // Answers are written back to the channel, so the test waits for all four. They arrive in
    // request order, matching each id.
    const auto answers = channel->waitForMessages(4);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], (json{{"jsonrpc", "2.0"}, {"id", "cfg-1"}, {"result", {nullptr, nullptr}}}));
    EXPECT_EQ(answers[1], (json{{"jsonrpc", "2.0"}, {"id", 4}, {"result", nullptr}}));
    EXPECT_EQ(answers[2]["id"], 5);
    EXPECT_EQ(answers[2]["error"]["code"], -32601);
    EXPECT_EQ(answers[3]["error"]["code"], -32602);
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0], "failed to relay request: unrecognised method: copilot/openURL");
    EXPECT_EQ(printed[1], "failed to relay request: missing params");
}

// Ending the channel's output is the only trigger used here.
TEST_F(ConnectionTest, ReportsTheEndOfTheServersOutput) {
    EXPECT_FALSE(connection->isClosed());
    channel->end();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(connection->isClosed());
    // Requests after the close fail at once. Code 3 is the same code
    // AServerThatDiesMidRequestIsDroppedAndLaunchedAgain sees together with isDataStreamClosed.
    EXPECT_EQ(connection->request("getVersion", json::object()).error().code(), 3);
}

} // namespace
