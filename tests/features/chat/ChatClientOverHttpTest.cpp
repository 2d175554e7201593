#include "SettleJobs.h"
#include "StreamingServer.h"
#include "features/chat/ChatClient.h"
#include "features/chat/ChatFeature.h"
#include "testing/LocalServer.h"
#include "testing/TempDir.h"
#include "testing/TestStore.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

using namespace tw;
using namespace tw::chat;
using nlohmann::json;

namespace {

std::string event(const std::string &id, const std::string &content) {
    return "data: " +
           json{{"created", 9}, {"id", id}, {"choices", {{{"delta", {{"content", content}}}}}}}.dump() +
           "\n\n";
}

// The same event padded with blanks to `size` bytes, so that a generated body (made in blocks of
// 64 KB) repeats it whole when `size` divides 65536.
std::string eventOfSize(const std::string &content, std::size_t size) {
    std::string line = event("c", content);
    line.insert(line.size() - 2, size - line.size(), ' ');
    return line;
}

struct ChatOverHttp : ::testing::Test {
    tw::testing::TempDir dir;
    std::shared_ptr<HttpClient> http = std::make_shared<CurlHttpClient>();

    ChatEndpoints endpoints(const std::string &api, const std::string &chat) {
        ChatEndpoints e;
        e.githubAPI = api;
        e.chatService = chat;
        e.signInFiles = {dir / "hosts.json"};
        dir.write("hosts.json", R"({"github.com": {"oauth_token": "gho_secret"}})");
        return e;
    }
};

TEST_F(ChatOverHttp, TheTokenExchangeSendsTheSignInAndReadsTheAnswerWhateverItsStatus) {
    tw::testing::LocalServer api;
    ChatClient client(http, endpoints(api.base(), api.base()));
    api.route("/copilot_internal/v2/token", 200,
              R"({"token": "tid=1;exp=99", "expires_at": 99, "refresh_in": 1})");
    EXPECT_EQ(client.fetchAuthToken(), (AuthToken{"tid=1;exp=99", 99}));
    auto requests = api.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers["authorization"], "token gho_secret");
    EXPECT_EQ(requests[0].headers["accept"], "application/json");
    EXPECT_EQ(requests[0].headers["editor-version"], "vscode/1.85.1");
    EXPECT_EQ(requests[0].headers["editor-plugin-version"], "copilot-chat/0.12.2023120701");
    EXPECT_EQ(requests[0].headers["user-agent"], "GitHubCopilotChat/0.12.2023120701");

    struct Case {
        int status;
        const char *body;
        ChatError::Kind kind;
    };
    for (const Case &c : {Case{401, R"({"message": "Bad credentials"})", ChatError::Kind::noAuth},
                          Case{200, R"({"token": "t", "expires_at": "99"})", ChatError::Kind::noAuth},
                          Case{502, "<html>bad gateway</html>", ChatError::Kind::json}}) {
        SCOPED_TRACE(c.body);
        api.route("/copilot_internal/v2/token", c.status, c.body);
        auto token = client.fetchAuthToken();
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().kind, c.kind);
        EXPECT_EQ(token.error().text().find("gho_secret"), std::string::npos);
    }
    // No sign-in: nothing is sent.
    std::filesystem::remove(dir / "hosts.json");
    ChatEndpoints noFile = endpoints(api.base(), api.base());
    noFile.signInFiles = {dir / "absent.json"};
    EXPECT_EQ(ChatClient(http, noFile).fetchAuthToken().error().kind, ChatError::Kind::tokenFileNotFound);
    EXPECT_EQ(api.requests().size(), 4u);
}

TEST_F(ChatOverHttp, AnUnreachableServiceIsATransportError) {
    std::string base;
    {
        tw::testing::LocalServer gone;
        base = gone.base();
    }
    ChatClient client(http, endpoints(base, base));
    EXPECT_EQ(client.fetchAuthToken().error().kind, ChatError::Kind::transport);
    EXPECT_EQ(client.chatStream(Question{}, AuthToken{"t", 1}, [](const Piece &) {}).error().kind,
              ChatError::Kind::transport);
}

// Runs one chat stream on a thread of its own and collects its pieces as they come.
class Collector {
public:
    Collector(ChatClient &client, Question q) {
        m_result = std::async(std::launch::async, [this, &client, q] {
            return client.chatStream(q, AuthToken{"tid=chat", 1}, [this](const Piece &p) {
                std::lock_guard lock(m_mutex);
                m_pieces.push_back(p);
                m_cv.notify_all();
            });
        });
    }
    // Waits until `count` pieces have come.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_pieces.size() >= count; });
    }
    Result<void, ChatError> result() { return m_result.get(); }
    std::vector<std::string> contents() {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto &p : m_pieces)
            out.push_back(p.choices.at(0).delta.content.value_or("-"));
        return out;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Piece> m_pieces;
    std::future<Result<void, ChatError>> m_result;
};

TEST_F(ChatOverHttp, PiecesArriveAsTheServiceSendsThem) {
    tw::testing::StreamingServer service;
    ChatClient client(http, endpoints(service.base(), service.base()));
    Question q{"S", "M", "R", "Why?", "", {}};
    Collector answer(client, q);
    auto request = service.nextRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->path, "/chat/completions");
    EXPECT_EQ(request->header("authorization"), "Bearer tid=chat");
    EXPECT_EQ(request->header("x-request-id"), "R");
    EXPECT_EQ(json::parse(request->body)["messages"].back(), (json{{"role", "user"}, {"content", "Why?"}}));

    service.write(R"(data: {"choices":[],"created":0,"id":"","prompt_filter_results":[]})"
                  "\n\n");
    service.write(event("c1", "Be"));
    ASSERT_TRUE(answer.waitFor(1));
    // A line split between two chunks, "[DONE]" in the middle, and more after it.
    const std::string second = event("c1", "cause");
    service.write(second.substr(0, 20));
    service.write(second.substr(20) + "data: [DONE]\n\n" + event("c1", "."));
    ASSERT_TRUE(answer.waitFor(3));
    service.end();
    EXPECT_TRUE(answer.result());
    EXPECT_EQ(answer.contents(), (std::vector<std::string>{"Be", "cause", "."}));
}

TEST_F(ChatOverHttp, AStreamEndsWithTheReasonItStopped) {
    {
        SCOPED_TRACE("an unreadable event ends it there");
        tw::testing::StreamingServer service;
        ChatClient client(http, endpoints(service.base(), service.base()));
        Collector answer(client, Question{});
        ASSERT_TRUE(service.nextRequest());
        service.write(event("c", "kept") +
                      R"(data: {"created":1,"id":"c","choices":[{}]})"
                      "\n" +
                      event("c", "lost"));
        auto result = answer.result();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ChatError::Kind::event);
        EXPECT_EQ(answer.contents(), std::vector<std::string>{"kept"});
    }
    {
        SCOPED_TRACE("a dropped connection");
        tw::testing::StreamingServer service;
        ChatClient client(http, endpoints(service.base(), service.base()));
        Collector answer(client, Question{});
        ASSERT_TRUE(service.nextRequest());
        service.write(event("c", "half"));
        ASSERT_TRUE(answer.waitFor(1));
        service.abort();
        auto result = answer.result();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ChatError::Kind::transport);
        EXPECT_EQ(answer.contents(), std::vector<std::string>{"half"});
    }
    {
        SCOPED_TRACE("an error status");
        tw::testing::StreamingServer service(403);
        ChatClient client(http, endpoints(service.base(), service.base()));
        Collector answer(client, Question{});
        ASSERT_TRUE(service.nextRequest());
        service.write("{\"error\": \"forbidden\"}\n");
        service.end();
        auto result = answer.result();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ChatError::Kind::status);
        EXPECT_NE(result.error().text().find("403"), std::string::npos);
    }
}

// Answers too big to hold end with their reason, having held no more than the limits.
TEST_F(ChatOverHttp, HostileAnswersEndAtTheirLimits) {
    using Generated = tw::testing::LocalServer::Generated;
    struct Case {
        const char *what;
        int status;
        Generated body;
        ChatError::Kind kind;
        std::string detail;
    };
    const Case cases[] = {
        {"one endless line", 200, Generated{"x", std::nullopt, false, "data: "}, ChatError::Kind::event,
         "an event of the answer is longer than 1 MB"},
        {"the same, compressed", 200, Generated{"x", std::nullopt, true, event("c", "kept") + "data: "},
         ChatError::Kind::event, "an event of the answer is longer than 1 MB"},
        {"endless blank lines", 200, Generated{"\n", std::nullopt, true, ""}, ChatError::Kind::event,
         "the service sent more than 32 MB without any text of the answer"},
        {"endless text", 200, Generated{eventOfSize(std::string(60000, 'x'), 65536), std::nullopt, true, ""},
         ChatError::Kind::event,
         "the answer holds more than 32 MB of text, the most an answer may hold. Only its first 4 MB are "
         "shown; a copy holds all that was kept"},
        {"an endless error page", 401, Generated{"<p>", std::nullopt, true, ""}, ChatError::Kind::status,
         "HTTP status 401"},
    };
    tw::testing::LocalServer service;
    ChatClient client(http, endpoints(service.base(), service.base()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        service.routeGenerated("/chat/completions", c.status, c.body);
        std::vector<std::string> pieces;
        auto result = client.chatStream(Question{}, AuthToken{"t", 99}, [&](const Piece &p) {
            pieces.push_back(p.choices.at(0).delta.content.value_or(""));
        });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (ChatError{c.kind, c.detail})) << result.error().text();
        if (c.body.prefix.starts_with("data: {")) {
            EXPECT_EQ(pieces, std::vector<std::string>{"kept"});
        }
    }
    service.routeGenerated("/copilot_internal/v2/token", 200, Generated{" ", std::nullopt, true, "{"});
    EXPECT_EQ(client.fetchAuthToken().error(),
              (ChatError{ChatError::Kind::json, "the token exchange answered with more than 1 MB"}));
}

// The limit is on the answer's text: an answer in events of four characters, each 128 bytes
// on the wire, comes whole far beyond the size its events would reach first.
TEST_F(ChatOverHttp, AnAnswerInTinyEventsIsCountedByItsText) {
    using Generated = tw::testing::LocalServer::Generated;
    const std::string one = eventOfSize("abcd", 128);
    const std::uint64_t events = kMaxAnswerTextBytes / one.size() + 1000; // past the limit on the wire
    tw::testing::LocalServer service;
    service.routeGenerated("/chat/completions", 200, Generated{one, events * one.size(), true, ""});
    ChatClient client(http, endpoints(service.base(), service.base()));
    std::uint64_t text = 0;
    auto result = client.chatStream(Question{}, AuthToken{"t", 99}, [&](const Piece &p) {
        text += p.choices.at(0).delta.content.value_or("").size();
    });
    EXPECT_TRUE(result) << result.error().text();
    EXPECT_EQ(text, 4 * events);
    EXPECT_GT(events * one.size(), kMaxAnswerTextBytes);
}

TEST_F(ChatOverHttp, AQuestionIsAnsweredEndToEnd) {
    tw::testing::LocalServer server;
    server.route("/copilot_internal/v2/token", 200, R"({"token": "tid=7", "expires_at": 4102444800})");
    server.route("/chat/completions", 200, event("x1", "Use ") + event("x1", "`let`.") + "data: [DONE]\n\n");
    ChatClient client(http, endpoints(server.base(), server.base()));
    Deps deps;
    deps.service = &client;
    deps.now = [] { return 1700000000LL; };
    deps.uuid = [] { return std::string("00000000-0000-4000-8000-000000000001"); };
    tw::testing::TestStore<State, Action> store(
        initialState(1, "G", {}), [deps](State &s, const Action &a) { return reduce(s, a, deps); });
    Question q;
    q.id = "Q";
    q.prompt = "var or let?";
    store.send(act::Ask{q}, [](State &s) {
        s.sessionId = "00000000-0000-4000-8000-0000000000011700000000000";
        s.machineId = "00000000-0000-4000-8000-000000000001";
    });
    ASSERT_TRUE(tw::testing::settleJobs(store));
    store.finish();
    const auto &last = store.state().messages.back();
    EXPECT_EQ(last.content, "Use `let`.");
    EXPECT_EQ(last.status, Message::Status::success);
    EXPECT_EQ(store.state().authToken.token, "tid=7");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].headers["authorization"], "Bearer tid=7");
    EXPECT_EQ(requests[1].headers["vscode-sessionid"], "00000000-0000-4000-8000-0000000000011700000000000");
}

// The feature over the client, answering from a stand-in service that streams in small pieces.
struct ChatFeatureOverHttp : ChatOverHttp {
    tw::testing::StreamingServer service;
    ChatClient client{http, endpoints(service.base(), service.base())};
    Deps deps = [this] {
        Deps d;
        d.service = &client;
        d.now = [] { return 1700000000LL; };
        d.uuid = [] { return std::string("U"); };
        return d;
    }();
    std::unique_ptr<tw::testing::TestStore<State, Action>> store;

    // Asks, then writes the service's answer `events` one by one.
    const Message &answerOf(const std::vector<std::string> &events) {
        State initial = initialState(1, "G", {});
        initial.authToken = AuthToken{"tid=chat", 4102444800};
        store = std::make_unique<tw::testing::TestStore<State, Action>>(
            initial, [this](State &s, const Action &a) { return reduce(s, a, deps); });
        deps.mainQueue = &store->scheduler();
        Question q;
        q.id = "Q";
        q.prompt = "Why?";
        store->send(act::Ask{q}, [](State &s) {
            s.sessionId = "U1700000000000";
            s.machineId = "U";
        });
        EXPECT_TRUE(service.nextRequest());
        for (const auto &e : events)
            service.write(e);
        service.end();
        EXPECT_TRUE(tw::testing::settleJobs(*store));
        store->finish();
        return store->state().messages.back();
    }
};

TEST_F(ChatFeatureOverHttp, AnAnswerInSmallPiecesEndsWhole) {
    std::vector<std::string> events;
    std::string whole;
    for (int i = 0; i < 300; ++i) {
        const std::string piece = i % 25 == 24 ? "\n\n" : "w" + std::to_string(i % 10) + " ";
        whole += piece;
        events.push_back(event("c1", piece));
    }
    events.push_back("data: [DONE]\n\n");
    const Message &answer = answerOf(events);
    EXPECT_EQ(answer.content, whole);
    EXPECT_EQ(answer.status, Message::Status::success);
    EXPECT_EQ(answer.questionId, "Q");
}

TEST_F(ChatFeatureOverHttp, AnAnswerTheServiceFilteredSaysSo) {
    const Message &answer = answerOf({
        R"(data: {"choices":[],"created":0,"id":"","prompt_filter_results":[{"prompt_index":0}]})"
        "\n\n",
        R"(data: {"choices":[{"index":0,"delta":{"content":null},"finish_reason":"content_filter"}],"created":9,"id":"c2"})"
        "\n\n",
        "data: [DONE]\n\n",
    });
    EXPECT_EQ(answer.content, "");
    EXPECT_EQ(answer.status, Message::Status::failure);
    EXPECT_EQ(answer.error, "No answer came back (finish reason: content_filter).");
}

} // namespace
