#include "copilot/InitializingServer.h"

#include "base/ThreadGroup.h"
#include "jsonrpc/MemoryChannel.h"

#include <gtest/gtest.h>

#include <future>

using namespace tw::copilot;
using nlohmann::json;
using tw::testing::MemoryChannel;

namespace {

json answer(const json &request, json result) {
    return {{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", std::move(result)}};
}

class InitializingServerTest : public ::testing::Test {
protected:
    tw::ThreadGroup writers{"connection writer", "tw-test-writer"}; // outlives the connection
    std::shared_ptr<MemoryChannel> channel = std::make_shared<MemoryChannel>();
    std::shared_ptr<CustomJSONRPCServerConnection> connection =
        std::make_shared<CustomJSONRPCServerConnection>(channel, writers);
    InitializingServer server{
        connection,
        [] {
            return json{{"processId", 42}};
        },
        InitializingServer::Request{"setEditorInfo", json{{"editorInfo", json::object()}}}};
};

TEST_F(InitializingServerTest, ReleasesRequestsOnlyAfterTheHandshakeAndTheFirstRequest) {
    auto version =
        std::async(std::launch::async, [&] { return server.request("getVersion", json::object()); });
    auto status =
        std::async(std::launch::async, [&] { return server.request("checkStatus", json::object()); });
    auto sent = channel->waitForMessages(1);
    EXPECT_EQ(sent[0]["method"], "initialize");
    EXPECT_EQ(sent[0]["params"], (json{{"processId", 42}}));
    channel->pushMessage(answer(sent[0], {{"capabilities", {{"textDocumentSync", 2}}}}));

    sent = channel->waitForMessages(3);
    EXPECT_EQ(sent[1], (json{{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}}));
    EXPECT_EQ(sent[2]["method"], "setEditorInfo");
    // While the first request waits for its answer nothing else goes out: the next message is our
    // answer to a request of the server.
    channel->pushMessage(
        {{"jsonrpc", "2.0"},
         {"id", 90},
         {"method", "client/registerCapability"},
         {"params", {{"registrations", {{{"id", "r1"}, {"method", "workspace/didChangeWatchedFiles"}}}}}}});
    sent = channel->waitForMessages(4);
    EXPECT_EQ(sent[3]["id"], 90);
    channel->pushMessage(answer(sent[2], "OK"));

    sent = channel->waitForMessages(6);
    for (int i : {4, 5}) {
        const std::string method = sent[i]["method"];
        channel->pushMessage(
            answer(sent[i], method == "getVersion" ? json{{"version", "1"}} : json{{"status", "OK"}}));
    }
    EXPECT_EQ((*version.get())["version"], "1");
    EXPECT_EQ((*status.get())["status"], "OK");
    EXPECT_EQ(server.capabilities(), (json{{"textDocumentSync", 2}}));
    ASSERT_EQ(server.registrations().size(), 1u);
    EXPECT_EQ(server.registrations()[0]["id"], "r1");
    EXPECT_FALSE(server.failed());
}

TEST_F(InitializingServerTest, AFailedHandshakeFailsEveryLaterCall) {
    auto first =
        std::async(std::launch::async, [&] { return server.notify("textDocument/didOpen", json::object()); });
    const auto sent = channel->waitForMessages(1);
    channel->pushMessage(
        {{"jsonrpc", "2.0"}, {"id", sent[0]["id"]}, {"error", {{"code", -32002}, {"message", "no"}}}});
    EXPECT_EQ(first.get().error().code(), -32002);
    EXPECT_TRUE(server.failed());
    EXPECT_EQ(server.send(endpoints::GetVersion{}).error().code(), -32002);
    EXPECT_EQ(channel->messages().size(), 1u);
}

TEST_F(InitializingServerTest, AWaiterCanGiveUpWithoutSpoilingTheHandshake) {
    auto performer = std::async(std::launch::async, [&] { return server.start(); });
    channel->waitForMessages(1);
    std::stop_source stop;
    auto waiter = std::async(std::launch::async, [&] {
        return server.request("getVersion", json::object(), {}, stop.get_token());
    });
    stop.request_stop();
    EXPECT_TRUE(waiter.get().error().is(tw::jsonrpc::TransportError::abandonedRequest));
    channel->pushMessage(answer(channel->messages()[0], {{"capabilities", json::object()}}));
    const auto sent = channel->waitForMessages(3);
    channel->pushMessage(answer(sent[2], "OK"));
    EXPECT_TRUE(performer.get());
}

TEST_F(InitializingServerTest, FollowsRegistrationsAndSkipsMalformedOnes) {
    const auto request = [&](int id, const std::string &method, json params) {
        channel->pushMessage({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    };
    request(1, "client/registerCapability", {{"registrations", {5, {{"id", "a"}}, {{"id", "b"}}}}});
    request(2, "client/unregisterCapability", {{"unregisterations", {"x", {{"id", "a"}}}}});
    request(3, "client/unregisterCapability", {{"unregisterations", 4}});
    ASSERT_EQ(server.registrations().size(), 1u);
    EXPECT_EQ(server.registrations()[0]["id"], "b");
    EXPECT_EQ(channel->waitForMessages(3).size(), 3u);
}

} // namespace
