/*
 * Tests the JSON-RPC `Session` over an in-memory channel. Requests are numbered from 1 and answers
 * matched to them by id. Peer notifications, peer requests and faults become `Event`s, and the end
 * of output closes the session. Timeouts are driven by a `TestScheduler`, and write failures or a
 * peer that stops reading end calls instead of hanging. The fixture's session appends every event
 * to `events` and counts closings in `closedCount`. A push on the channel is delivered on the
 * test's own thread, so a request's slot is filled as soon as `pushMessage` returns.
 */
#include "jsonrpc/Session.h"

#include "base/ThreadGroup.h"
#include "jsonrpc/MemoryChannel.h"
#include "testing/TestScheduler.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace tw::jsonrpc;
using nlohmann::json;
using tw::testing::MemoryChannel;
using tw::testing::TestScheduler;

namespace {

// Each test gets a fresh channel, scheduler and session with a five-second request timeout, so ids
// start again at 1.
class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        Session::Options options;
        options.timers = &timers;
        options.requestTimeout = std::chrono::seconds(5);
        session = std::make_unique<Session>(
            channel, writers, [this](Event e) { events.push_back(std::move(e)); }, [this] { ++closedCount; },
            options);
    }

    // Sends a request whose outcome lands in the returned slot, and waits until it is written.
    std::shared_ptr<std::optional<tw::Result<json, Error>>>
    send(const std::string &method, std::optional<json> params = json::object()) {
        // The slot is shared so the callback can still fill it whenever the answer or failure
        // arrives.
        auto slot = std::make_shared<std::optional<tw::Result<json, Error>>>();
        const auto before = channel->messages().size();
        session->request(method, params, [slot](tw::Result<json, Error> r) { *slot = std::move(r); });
        // A request that failed at once, such as on a closed session, has already filled its slot
        // and writes nothing; waiting for its message would only run out the ten-second wait.
        if (!slot->has_value())
            channel->waitForMessages(before + 1);
        return slot;
    }

    // Members are destroyed in reverse order of declaration, so declaring this first makes it
    // outlive `session`.
    tw::ThreadGroup writers{"session writer", "tw-test-writer"}; // outlives the session
    TestScheduler timers;
    std::shared_ptr<MemoryChannel> channel = std::make_shared<MemoryChannel>();
    std::vector<Event> events;
    int closedCount = 0;
    std::unique_ptr<Session> session;
};

// Ids 1, 2 and 3 are given in the order the requests are sent.
TEST_F(SessionTest, NumbersRequestsAndMatchesAnswersByTheTextOfTheirIds) {
    auto first = send("getVersion");
    auto second = send("checkStatus", std::nullopt);
    auto third = send("x", json{{"s", "é"}});
    const auto sent = channel->messages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0],
              (json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "getVersion"}, {"params", json::object()}}));
    // Passing no params leaves the `params` member out rather than writing `null`.
    EXPECT_EQ(sent[1], (json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "checkStatus"}}));
    // The length counts bytes, not characters.
    const std::string body = sent[2].dump();
    // "é" takes two bytes in UTF-8, so a length counted in characters would miss the written
    // frame.
    EXPECT_NE(channel->written().find("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
              std::string::npos);

    // Answers in another order, one carrying its id as a string, plus one nobody waits for.
    channel->pushMessage({{"jsonrpc", "2.0"}, {"id", 9}, {"result", 1}});
    // The string "3" matches request 3, because ids are compared by their text.
    channel->pushMessage({{"jsonrpc", "2.0"}, {"id", "3"}, {"result", "three"}});
    channel->pushMessage({{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"version", "1"}}}});
    ASSERT_TRUE(*third && **third);
    EXPECT_EQ(***third, "three");
    ASSERT_TRUE(*first && **first);
    EXPECT_EQ((***first)["version"], "1");
    // The request to `checkStatus` got no answer, so its slot stays empty.
    EXPECT_FALSE(*second);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event::Kind::error);
    EXPECT_TRUE(events[0].error.is(TransportError::unexpectedResponse));
}

TEST_F(SessionTest, ReadsAnswersByTheJsonRpcRules) {
    struct Case {
        const char *name;
        json answer; // without jsonrpc and id
        std::optional<json> result;
        Error::Kind errorKind = Error::Kind::decoding;
    };
    const std::vector<Case> cases = {
        {"result", {{"result", {1, 2}}}, json{1, 2}},
        {"null result", {{"result", nullptr}}, json()},
        {"null error with result", {{"error", nullptr}, {"result", "ok"}}, json("ok")},
        {"error",
         {{"error", {{"code", 1000}, {"message", "Not authenticated: NotSignedIn"}}}},
         {},
         Error::Kind::response},
        {"error with null result",
         {{"result", nullptr}, {"error", {{"code", -1}, {"message", "m"}}}},
         {},
         Error::Kind::response},
        {"both", {{"result", 1}, {"error", {{"code", 1}, {"message", "m"}}}}, {}, Error::Kind::protocol},
        {"neither", json::object(), {}, Error::Kind::decoding},
        {"null error only", {{"error", nullptr}}, {}, Error::Kind::decoding},
        {"bad error object", {{"error", {{"code", "x"}}}}, {}, Error::Kind::decoding},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto slot = send("m");
        json answer = c.answer;
        answer["jsonrpc"] = "2.0";
        // Each case answers the request it has just sent, using the id read back from the channel.
        answer["id"] = channel->messages().back()["id"];
        channel->pushMessage(answer);
        ASSERT_TRUE(slot->has_value());
        if (c.result) {
            ASSERT_TRUE(**slot) << (*slot)->error().description();
            EXPECT_EQ(***slot, *c.result);
        } else {
            ASSERT_FALSE(**slot);
            EXPECT_EQ((*slot)->error().kind, c.errorKind);
        }
    }
    auto slot = send("m");
    channel->pushMessage(
        {{"jsonrpc", "2.0"},
         {"id", channel->messages().back()["id"]},
         {"error", {{"code", 1000}, {"message", "Not authenticated: NotSignedIn"}, {"data", 7}}}});
    // The error's optional `data` is kept as the peer sent it.
    EXPECT_EQ((*slot)->error().response, (ResponseError{1000, "Not authenticated: NotSignedIn", 7}));
    // Every answer matched a waiting request, so no stray event was raised.
    EXPECT_TRUE(events.empty());
}

// Eight events are raised: two notifications and two peer requests, then a wrong `jsonrpc` version
// (protocol error), a body that is not JSON, an error answer with a `null` id (a response error),
// and a message with neither method nor id (undecodable).
TEST_F(SessionTest, TurnsWhatThePeerSendsIntoEvents) {
    channel->push(
        encodeFrame(R"({"jsonrpc":"2.0","method":"statusNotification","params":{"status":"Normal"}})") +
        encodeFrame(R"({"jsonrpc":"2.0","method":"bare"})"));
    channel->pushMessage({{"jsonrpc", "2.0"},
                          {"id", "abc"},
                          {"method", "workspace/configuration"},
                          {"params", {{"items", json::array()}}}});
    channel->pushMessage({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "client/registerCapability"}});
    channel->push(encodeFrame(R"({"jsonrpc":"1.0","method":"x"})") + encodeFrame("not json") +
                  encodeFrame(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse"}})") +
                  encodeFrame(R"({"jsonrpc":"2.0","params":{}})"));
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0].kind, Event::Kind::notification);
    EXPECT_EQ(events[0].method, "statusNotification");
    EXPECT_EQ((*events[0].params)["status"], "Normal");
    EXPECT_EQ(json::parse(events[0].raw)["method"], "statusNotification");
    // A notification without `params` leaves them absent, not `null`.
    EXPECT_FALSE(events[1].params.has_value());
    EXPECT_EQ(events[2].kind, Event::Kind::request);
    EXPECT_EQ(events[2].id, "abc");
    // The id is kept as JSON, so a numeric id compares as a number here and a string one as a
    // string above.
    EXPECT_EQ(events[3].id, 7);
    EXPECT_FALSE(events[3].params.has_value());
    EXPECT_EQ(events[4].error.kind, Error::Kind::protocol);
    EXPECT_EQ(events[4].error.protocol, ProtocolError::unsupportedVersion);
    EXPECT_TRUE(events[5].error.is(TransportError::undecodableMessage));
    EXPECT_EQ(events[6].error.kind, Error::Kind::response);
    EXPECT_EQ(events[6].error.response.code, -32700);
    EXPECT_TRUE(events[7].error.is(TransportError::undecodableMessage));

    // Replies carry the id exactly as the peer sent it.
    ASSERT_TRUE(events[2].reply(json::array({nullptr})));
    // `methodNotFound` is written as code -32601; the error's empty data is left out of the
    // written message.
    ASSERT_TRUE(events[3].reply(tw::fail(ResponseError{codes::methodNotFound, "no", {}})));
    const auto sent = channel->waitForMessages(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (json{{"jsonrpc", "2.0"}, {"id", "abc"}, {"result", json::array({nullptr})}}));
    EXPECT_EQ(sent[1],
              (json{{"jsonrpc", "2.0"}, {"id", 7}, {"error", {{"code", -32601}, {"message", "no"}}}}));
}

// Whatever the peer answers, the request it answers ends: an answer whose text is not well-formed
// UTF-8 is read with U+FFFD in place of what is ill-formed, and one that is not JSON fails its
// request with the reason, when its id can be read. A broken message with no readable id is
// dropped without touching the requests that wait.
TEST_F(SessionTest, EveryAnswerEndsItsRequest) {
    // A body whose id can be read ends its request: with a repaired result if the text was only
    // ill-formed, or with a `decoding` failure if it is not JSON at all.
    struct Row {
        std::string name;
        std::string body; // "ID" stands for the request's id
        std::optional<json> result;
        std::string why; // of the failure
    };
    const std::vector<Row> rows{
        {"a lone surrogate escape", R"({"jsonrpc":"2.0","id":ID,"result":{"text":"a\ud83db"}})",
         json{{"text", "a\uFFFDb"}}, ""},
        {"a byte of another encoding", "{\"jsonrpc\":\"2.0\",\"id\":ID,\"result\":\"caf\xe9\"}",
         json("caf\uFFFD"), ""},
        {"cut off", R"({"jsonrpc":"2.0","id":ID,"result":{"completions":[{"text":"le)", std::nullopt,
         "the answer is not JSON: "},
        {"cut off and ill-formed", "{\"jsonrpc\":\"2.0\",\"id\":ID,\"result\":\"\xff", std::nullopt,
         "the answer is not JSON: "},
    };
    for (const auto &row : rows) {
        auto waiting = send("getCompletionsCycling");
        auto other = send("getVersion");
        // A broken message nobody can be told of.
        channel->push(encodeFrame("{\"jsonrpc\":\"2.0\",\"result\":"));
        EXPECT_FALSE(*waiting) << row.name;
        std::string body = row.body;
        // `waiting` was sent second-to-last, so its id is at that index; `dump` gives its JSON
        // text for splicing into the body.
        const auto id = channel->messages()[channel->messages().size() - 2]["id"].dump();
        body.replace(body.find("ID"), 2, id);
        channel->push(encodeFrame(body));
        ASSERT_TRUE(*waiting) << row.name;
        if (row.result) {
            ASSERT_TRUE(**waiting) << row.name << ": " << (**waiting).error().description();
            EXPECT_EQ(***waiting, *row.result) << row.name;
        } else {
            ASSERT_FALSE(**waiting) << row.name;
            EXPECT_EQ((**waiting).error().kind, Error::Kind::decoding) << row.name;
            // `rfind` from position 0 tests that the detail starts with the expected prefix.
            EXPECT_EQ((**waiting).error().detail.rfind(row.why, 0), 0u) << (**waiting).error().detail;
            // The parser's own message is kept in the description after that prefix.
            EXPECT_NE((**waiting).error().description().find("parse error"), std::string::npos);
        }
        // The second request must still be waiting, and it is then answered to show the session
        // kept working.
        EXPECT_FALSE(*other) << row.name;
        channel->pushMessage({{"jsonrpc", "2.0"}, {"id", channel->messages().back()["id"]}, {"result", 1}});
        EXPECT_TRUE(*other && **other) << row.name;
    }
}

// A caller that reads the answer itself gets it as the peer wrote it, small or large (a large one is
// read no further than its outline); error answers fail it as any request.
TEST_F(SessionTest, ACallerCanTakeTheWholeAnswer) {
    // `requestRaw` returns the id it assigned, so the test can write an answer that matches it.
    const auto raw = [this](const std::string &method) {
        auto slot = std::make_shared<std::optional<tw::Result<std::string, Error>>>();
        const auto before = channel->messages().size();
        const auto id = session->requestRaw(
            method, json::object(), [slot](tw::Result<std::string, Error> r) { *slot = std::move(r); });
        channel->waitForMessages(before + 1);
        return std::pair{slot, id};
    };
    // A body of at least `kOutlineFrom` characters is read only as an outline, yet it must still
    // reach the caller byte for byte.
    const std::string large(Session::kOutlineFrom, 'x');
    for (const std::string &text : {std::string("small"), large}) {
        auto [slot, id] = raw("getCompletionsCycling");
        const std::string body = R"({"result":{"completions":[{"text":")" + text +
                                 R"("}]},"jsonrpc":"2.0","id":)" + std::to_string(id) + "}";
        channel->push(encodeFrame(body));
        ASSERT_TRUE(*slot && **slot) << text.size();
        // The caller gets the exact bytes that were pushed, member order included, and no
        // re-serialised form.
        EXPECT_EQ(***slot, body);
    }
    auto [refused, id] = raw("getCompletionsCycling");
    // An error answer fails a raw request the same way as an ordinary one.
    channel->pushMessage({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", 1000}, {"message", "no"}}}});
    ASSERT_TRUE(*refused && !**refused);
    EXPECT_EQ((**refused).error().response.code, 1000);
    // A large answer to an ordinary request is its result, as ever.
    auto ordinary = send("getVersion");
    channel->pushMessage({{"jsonrpc", "2.0"}, {"id", channel->messages().back()["id"]}, {"result", large}});
    ASSERT_TRUE(*ordinary && **ordinary);
    EXPECT_EQ(***ordinary, large);
}

TEST_F(SessionTest, EndOfOutputFailsWaitingRequestsAndEverythingAfter) {
    auto a = send("a");
    auto b = send("b");
    // A peer request with id 1 shares a number with request `a` but carries a method, so it
    // becomes an event, not an answer.
    channel->pushMessage(
        {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "window/showDocument"}, {"params", json::object()}});
    ASSERT_EQ(events.size(), 1u);
    channel->end();
    // The close callback runs once, on the end of output.
    EXPECT_EQ(closedCount, 1);
    for (auto *slot : {&a, &b}) {
        ASSERT_TRUE((*slot)->has_value());
        EXPECT_TRUE((**slot)->error().is(TransportError::dataStreamClosed));
        // A closed stream is reported as code 3.
        EXPECT_EQ((**slot)->error().code(), 3);
    }
    const auto writtenBefore = channel->written();
    // After closing, new requests, notifications and replies fail at once, and nothing more is
    // written to the channel.
    auto c = send("c");
    ASSERT_TRUE(c->has_value());
    EXPECT_TRUE((*c)->error().is(TransportError::dataStreamClosed));
    EXPECT_TRUE(session->notify("n", std::nullopt).error().is(TransportError::dataStreamClosed));
    EXPECT_TRUE(events[0].reply(json()).error().is(TransportError::dataStreamClosed));
    EXPECT_EQ(channel->written(), writtenBefore);
    EXPECT_TRUE(session->isClosed());
}

TEST_F(SessionTest, TimesOutASilentPeerAndIgnoresItsLateAnswer) {
    auto slot = send("getCompletionsCycling");
    // 4.9 seconds is still under the five-second timeout, so the request still waits.
    timers.advance(4.9);
    EXPECT_FALSE(slot->has_value());
    // Advancing another 0.2 seconds passes five seconds and fails the request with `timedOut`.
    timers.advance(0.2);
    ASSERT_TRUE(slot->has_value());
    EXPECT_TRUE((*slot)->error().is(TransportError::timedOut));
    // The peer is told to stop working on it.
    channel->waitForMessages(2);
    // The timed-out request's id 1 is named in a `$/cancelRequest` notification, which carries no
    // id of its own.
    EXPECT_EQ(channel->messages()[1],
              (json{{"jsonrpc", "2.0"}, {"method", "$/cancelRequest"}, {"params", {{"id", 1}}}}));
    // The request was removed when it timed out, so its late answer is unexpected.
    channel->pushMessage({{"jsonrpc", "2.0"}, {"id", 1}, {"result", 1}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].error.is(TransportError::unexpectedResponse));
    // An answer in time cancels the timer.
    auto quick = send("getVersion");
    channel->pushMessage({{"jsonrpc", "2.0"}, {"id", 2}, {"result", 2}});
    // The answer came first, so advancing well past the timeout must not replace the result.
    timers.advance(10);
    EXPECT_EQ(***quick, 2);
}

// Notifications carry no id, and `exit` without params has no `params` member.
TEST_F(SessionTest, NotificationsAndWriteFailures) {
    ASSERT_TRUE(session->notify("initialized", json::object()));
    ASSERT_TRUE(session->notify("exit", std::nullopt));
    EXPECT_EQ(channel->messages()[0],
              (json{{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}}));
    EXPECT_EQ(channel->messages()[1], (json{{"jsonrpc", "2.0"}, {"method", "exit"}}));

    channel->failWrites(true);
    // A write that fails is reported as an error of kind `write`, not as a closed stream.
    EXPECT_EQ(session->notify("n", std::nullopt).error().kind, Error::Kind::write);
    // The blocking call gets the same write error.
    EXPECT_EQ(session->call("r", std::nullopt).error().kind, Error::Kind::write);
    // The failed request no longer waits: its id is unknown afterwards.
    channel->pushMessage({{"jsonrpc", "2.0"}, {"id", 1}, {"result", 1}});
    EXPECT_TRUE(events.back().error.is(TransportError::unexpectedResponse));
}

TEST_F(SessionTest, BlockingCallWaitsForTheAnswerAndCanBeAbandoned) {
    // `call` blocks until its answer, so it runs on another thread while this one answers it.
    auto answered =
        std::async(std::launch::async, [&] { return session->call("getVersion", json::object()); });
    channel->waitForMessages(1);
    channel->pushMessage({{"jsonrpc", "2.0"}, {"id", 1}, {"result", "v"}});
    EXPECT_EQ(*answered.get(), "v");

    std::stop_source stop;
    auto abandoned = std::async(std::launch::async,
                                [&] { return session->call("slow", std::nullopt, {}, stop.get_token()); });
    channel->waitForMessages(2);
    stop.request_stop();
    // Stopping ends the call with `abandonedRequest`.
    EXPECT_TRUE(abandoned.get().error().is(TransportError::abandonedRequest));
    // Cancelled at the peer, once; its late answer is dropped as unexpected.
    channel->waitForMessages(3);
    // The abandoned request's id 2 is cancelled at the peer, as the third message.
    EXPECT_EQ(channel->messages()[2],
              (json{{"jsonrpc", "2.0"}, {"method", "$/cancelRequest"}, {"params", {{"id", 2}}}}));
    channel->pushMessage({{"jsonrpc", "2.0"}, {"id", 2}, {"result", "late"}});
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().error.is(TransportError::unexpectedResponse));
    // An answered request is not cancelled.
    EXPECT_EQ(channel->messages().size(), 3u);
}

TEST_F(SessionTest, ReleasingTheSessionFailsWaitingRequests) {
    auto slot = send("a");
    // Destroying the session fails the request still waiting with `dataStreamClosed`.
    session.reset();
    ASSERT_TRUE(slot->has_value());
    EXPECT_TRUE((*slot)->error().is(TransportError::dataStreamClosed));
    // Once the session is gone, a message pushed afterwards raises no event.
    channel->pushMessage({{"jsonrpc", "2.0"}, {"method", "late"}});
    EXPECT_TRUE(events.empty());
}

TEST(SessionWithAStuckPeer, APeerThatStopsReadingClosesTheSessionInsteadOfBlockingCallers) {
    auto channel = std::make_shared<MemoryChannel>();
    // Every write waits from the start, as with a peer that never reads its input.
    channel->blockWrites(true);
    TestScheduler timers;
    SessionOptions options;
    options.timers = &timers;
    options.requestTimeout = std::chrono::milliseconds(200);
    int closed = 0;
    tw::ThreadGroup writers{"session writer", "tw-test-writer"};
    Session session(
        channel, writers, {}, [&] { ++closed; }, options);
    std::optional<tw::Result<json, Error>> pending;
    session.request("getCompletionsCycling", json::object(), [&](tw::Result<json, Error> r) { pending = r; });
    // The large notification cannot be written, and `notify` returns `timedOut` instead of
    // blocking its caller; the session then closes once, failing the waiting request with
    // `dataStreamClosed`.
    const auto sent = session.notify("textDocument/didChange", json{{"text", std::string(1 << 20, 'x')}});
    EXPECT_TRUE(sent.error().is(TransportError::timedOut));
    EXPECT_TRUE(session.isClosed());
    EXPECT_EQ(closed, 1);
    ASSERT_TRUE(pending.has_value());
    EXPECT_TRUE(pending->error().is(TransportError::dataStreamClosed));
    // Releasing the block lets any write still waiting in the channel return before the channel
    // and the writer threads are destroyed.
    channel->blockWrites(false);
}

} // namespace
