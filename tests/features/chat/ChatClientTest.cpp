#include "features/chat/ChatClient.h"
#include "support/Logger.h"
#include "testing/TempDir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::chat;
using nlohmann::json;

namespace {

ChatEndpoints endpoints(std::vector<std::filesystem::path> files) {
    ChatEndpoints e;
    e.githubAPI = "http://127.0.0.1:9";
    e.chatService = "http://127.0.0.1:9";
    e.signInFiles = std::move(files);
    return e;
}

TEST(ChatSignIn, ReadsTheGitHubEntryOfTheFirstSignInFileThatExists) {
    tw::testing::TempDir dir;
    auto second =
        dir.write("home/hosts.json", R"({"github.com": {"user": "ann", "oauth_token": "gho_second"}})");
    ChatClient client(nullptr, endpoints({dir / "server/hosts.json", second}));
    EXPECT_EQ(client.readOAuthToken(), "gho_second");
    dir.write("server/hosts.json", R"({"github.com": {"oauth_token": "gho_first"}, "other": 1})");
    EXPECT_EQ(client.readOAuthToken(), "gho_first");
}

TEST(ChatSignIn, FailsWithTheReasonTheTokenIsMissing) {
    struct Case {
        const char *name;
        const char *content; // null: no file
        ChatError::Kind kind;
    };
    const Case cases[] = {
        {"no file", nullptr, ChatError::Kind::tokenFileNotFound},
        {"not JSON", "{oauth", ChatError::Kind::json},
        {"top level not an object", R"(["github.com"])", ChatError::Kind::noToken},
        {"no host entry", R"({"github.example": {"oauth_token": "x"}})", ChatError::Kind::noToken},
        {"host entry not an object", R"({"github.com": "x"})", ChatError::Kind::noToken},
        {"token a number", R"({"github.com": {"oauth_token": 12}})", ChatError::Kind::noToken},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tw::testing::TempDir dir;
        if (c.content)
            dir.write("hosts.json", c.content);
        auto token = ChatClient(nullptr, endpoints({dir / "hosts.json"})).readOAuthToken();
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().kind, c.kind);
        EXPECT_FALSE(token.error().text().empty());
    }
}

TEST(ChatSignIn, LiveEndpointsFollowTheEnvironment) {
    tw::testing::ScopedEnv api("TARNWICK_GITHUB_API_URL", "http://127.0.0.1:1234/");
    tw::testing::ScopedEnv chat("TARNWICK_COPILOT_CHAT_URL", "http://127.0.0.1:5678");
    tw::testing::ScopedEnv home("HOME", "/home/someone");
    auto e = ChatEndpoints::live();
    EXPECT_EQ(e.githubAPI, "http://127.0.0.1:1234");
    EXPECT_EQ(e.chatService, "http://127.0.0.1:5678");
    ASSERT_EQ(e.signInFiles.size(), 2u);
    EXPECT_EQ(e.signInFiles[0].filename(), "hosts.json");
    EXPECT_NE(e.signInFiles[0].string().find("/current/undefined/.config/github-copilot/"),
              std::string::npos);
    EXPECT_EQ(e.signInFiles[1], "/home/someone/.config/github-copilot/hosts.json");
}

TEST(ChatSignIn, AnOverrideThatWouldSendTheSignInInClearTextIsRefused) {
    struct Case {
        const char *url;
        bool secure;
    };
    const Case cases[] = {
        {"https://chat.example", true},
        {"HTTPS://chat.example:8443/v1", true},
        {"http://127.0.0.1:5678", true},
        {"http://127.10.0.3", true},
        {"http://localhost:80/x", true},
        {"http://[::1]:99", true},
        {"http://chat.example", false},
        {"http://127.0.0.1.example.com", false},
        {"http://127.0.0.1@evil.example", false},
        {"https://user:secret@chat.example", false}, // would go out as Basic credentials
        {"http://user@127.0.0.1:5678", false},
        {"https://chat.example/a@b", true},
        {"http://128.0.0.1", false},
        {"http://127.0.0.256", false},
        {"ftp://127.0.0.1", false},
        {"https://", false},
        {"127.0.0.1:80", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isSecureServiceURL(c.url), c.secure) << c.url;

    logger();
    const std::size_t logged = tw::testing::TempDir::read(logfilePath()).size();
    tw::testing::ScopedEnv api("TARNWICK_GITHUB_API_URL", "http://api.example");
    tw::testing::ScopedEnv chat("TARNWICK_COPILOT_CHAT_URL", "https://chat.example");
    auto e = ChatEndpoints::live();
    EXPECT_EQ(e.githubAPI, "https://api.github.com");
    EXPECT_EQ(e.chatService, "https://chat.example");
    const std::string log = tw::testing::TempDir::read(logfilePath()).substr(logged);
    EXPECT_NE(log.find("TARNWICK_GITHUB_API_URL is refused"), std::string::npos);
    EXPECT_EQ(log.find("TARNWICK_COPILOT_CHAT_URL is refused"), std::string::npos);
}

TEST(ChatToken, IsValidStrictlyBeforeItsEnd) {
    EXPECT_FALSE((AuthToken{"t", 1000}.isValid(1000)));
    EXPECT_TRUE((AuthToken{"t", 1001}.isValid(1000)));
    EXPECT_FALSE((AuthToken{"", 5000}.isValid(1000)));
}

TEST(ChatRequest, CarriesTheQuestionInHeadersAndMessages) {
    Question q;
    q.sessionId = "S";
    q.machineId = "M";
    q.id = "R";
    q.prompt = "why?";
    q.selection = "  ";
    q.history = {
        Message{"Hello!", Message::Role::unknown, 1, "g", Message::Status::success, ""},
        Message{"first", Message::Role::user, 2, "u", Message::Status::processing, ""},
        Message{"", Message::Role::assistant, 3, "", Message::Status::processing, ""},
        Message{"broke", Message::Role::assistant, 4, "a", Message::Status::failure, "cut off"},
    };
    ChatClient client(nullptr, endpoints({}));
    HttpRequest r = client.chatRequest(q, AuthToken{"tid=1;exp=2", 9});
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "http://127.0.0.1:9/chat/completions");
    const std::vector<HttpHeader> headers{
        {"authorization", "Bearer tid=1;exp=2"},
        {"x-request-id", "R"},
        {"vscode-sessionid", "S"},
        {"vscode-machineid", "M"},
        {"editor-version", "vscode/1.85.1"},
        {"editor-plugin-version", "copilot-chat/0.12.2023120701"},
        {"user-agent", "GitHubCopilotChat/0.12.2023120701"},
        {"openai-organization", "github-copilot"},
        {"openai-intent", "conversation-panel"},
        {"content-type", "application/json"},
        {"accept-encoding", "gzip,deflate,br"},
    };
    EXPECT_EQ(r.headers, headers);

    json body = json::parse(r.body);
    EXPECT_EQ(body["intend"], true);
    EXPECT_EQ(body["model"], "gpt-4");
    EXPECT_TRUE(body["n"].is_number_integer());
    EXPECT_TRUE(body["top_p"].is_number_integer());
    EXPECT_EQ(body["stream"], true);
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.5);
    EXPECT_EQ(body.size(), 7u);
    // The greeting stays out; answers go as they are (an empty one, and a failed one without the
    // words shown about its failure); a blank selection is sent.
    const json messages = json::array({
        {{"role", "system"}, {"content", kSystemPrompt}},
        {{"role", "user"}, {"content", "first"}},
        {{"role", "assistant"}, {"content", ""}},
        {{"role", "assistant"}, {"content", "broke"}},
        {{"role", "system"}, {"content", "  "}},
        {{"role", "user"}, {"content", "why?"}},
    });
    EXPECT_EQ(body["messages"], messages);
    EXPECT_EQ(std::string(kSystemPrompt).size(), 107u);

    q.selection.clear();
    q.prompt.clear();
    EXPECT_EQ(chatRequestBody(q)["messages"].size(), 4u);
}

TEST(ChatEvents, LinesSplitAtEveryLineEndAcrossPieces) {
    std::vector<std::string> lines;
    auto add = [&](std::string_view l) { lines.emplace_back(l); };
    LineSplitter s;
    for (std::string_view piece : {"data: a\r", "\ndata: b\n\n\nda", "ta: c\rdata: d\r\n", "tail"})
        s.feed(piece, add);
    s.finish(add);
    EXPECT_EQ(lines, (std::vector<std::string>{"data: a", "data: b", "data: c", "data: d", "tail"}));

    // The same lines wherever the body is cut in two.
    const std::string body = "one\r\r\ntwo\n\rthree\r\n\r\nfour\rfive";
    const std::vector<std::string> expected{"one", "two", "three", "four", "five"};
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        SCOPED_TRACE(cut);
        lines.clear();
        LineSplitter split;
        split.feed(std::string_view(body).substr(0, cut), add);
        split.feed(std::string_view(body).substr(cut), add);
        split.finish(add);
        EXPECT_EQ(lines, expected);
    }

    // A line may be as long as the limit, not longer: past it nothing more is split.
    lines.clear();
    LineSplitter capped(4);
    EXPECT_TRUE(capped.feed("abcd\nab", add));
    EXPECT_FALSE(capped.feed("cde\nok\n", add));
    EXPECT_FALSE(capped.feed("more\n", add));
    capped.finish(add);
    EXPECT_TRUE(capped.overflowed());
    EXPECT_EQ(lines, (std::vector<std::string>{"abcd"}));
    // The limit holds for a line that comes in one piece, before its end is seen.
    lines.clear();
    LineSplitter whole(4);
    EXPECT_FALSE(whole.feed("ok\nabcde\nnext\n", add));
    EXPECT_EQ(lines, (std::vector<std::string>{"ok"}));
}

TEST(ChatEvents, EachLineIsSkippedDoneDroppedAPieceOrUndecodable) {
    using K = EventLine::Kind;
    struct Case {
        std::string line;
        K kind;
    };
    const std::string piece =
        R"({"created":5,"id":"c1","choices":[{"delta":{"content":"Hi","role":"assistant"}}]})";
    const Case cases[] = {
        {"data: " + piece, K::piece},
        {"data:   " + piece + "  \t", K::piece},
        {"data:" + piece, K::skipped},
        {"Data: " + piece, K::skipped},
        {": keep-alive", K::skipped},
        {"data: [DONE]", K::done},
        {"data:[DONE]", K::skipped},
        {R"(data: {"created":0,"id":"c","choices":[{"delta":{}}]})", K::dropped},
        {R"(data: {"created":5,"id":"","choices":[{"delta":{}}]})", K::dropped},
        {R"(data: {"created":5,"id":"c","choices":[],"prompt_filter_results":[]})", K::dropped},
        {R"(data: {"created":5,"id":"c","choices":[{"index":0}]})", K::undecodable},
        {R"(data: {"created":"5","id":"c","choices":[]})", K::undecodable},
        {R"(data: {"created":5,"id":"c","choices":[{"delta":{"content":3}}]})", K::undecodable},
        {"data: not json", K::undecodable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(readEventLine(c.line).kind, c.kind);
    }
    auto read = readEventLine("data: " + piece).piece;
    EXPECT_EQ(read.created, 5);
    EXPECT_EQ(read.id, "c1");
    ASSERT_EQ(read.choices.size(), 1u);
    EXPECT_EQ(read.choices[0].delta.content, "Hi");
    EXPECT_EQ(read.choices[0].delta.role, "assistant");
    // Empty and null deltas decode with nothing in them, and a piece encodes with the same keys.
    auto empty =
        Piece::decode(R"({"created":1,"id":"x","choices":[{"delta":{"content":null}}],"model":"m"})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->choices[0].delta, Piece::Choices::Delta{});
    EXPECT_EQ(Piece::decode(read.encode().dump()), read);
    // Why the service ended the answer is read when it says; another type is not its business.
    auto ended = Piece::decode(
        R"({"created":1,"id":"x","choices":[{"delta":{},"finish_reason":"content_filter"},{"delta":{},"finish_reason":7}]})");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->choices[0].finishReason, "content_filter");
    EXPECT_EQ(ended->choices[1].finishReason, std::nullopt);
    EXPECT_EQ(Piece::decode(ended->encode().dump()), *ended);
}

// Every piece of an answer is read without building a document when it has the usual shape; what
// comes out must be exactly what the parsed document gives, errors included.
TEST(ChatEvents, ReadingAPieceDirectlyGivesWhatTheParsedDocumentGives) {
    const auto piece = [](const std::string &choices, const std::string &rest = R"("created":5,"id":"c1")") {
        return "{" + rest + R"(,"choices":[)" + choices + "]}";
    };
    const auto content = [&](const std::string &value) {
        return piece(R"({"delta":{"content":)" + value + "}}");
    };
    const std::string megabyte(1u << 20, 'x');
    std::string deep40 = "1", deep600 = "1";
    for (int i = 0; i < 40; ++i)
        deep40 = "[" + deep40 + "]";
    for (int i = 0; i < 600; ++i)
        deep600 = "{\"a\":" + deep600 + "}";
    struct Case {
        std::string json;
        bool direct; // read without the parser
    };
    const Case cases[] = {
        // The shapes the service sends.
        {piece(R"({"delta":{"content":"Hi","role":"assistant"}})"), true},
        {R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"Hi"}}],"id":"c1","created":5})",
         true},
        {piece(
             R"({"content_filter_offsets":{"check_offset":1,"start_offset":0,"end_offset":12},)"
             R"("content_filter_results":{"hate":{"filtered":false,"severity":"safe"}},"delta":{"content":"x",)"
             R"("tool_calls":[{"a":{"b":[1,-2.5,{"c":null}]}}]},"finish_reason":null,"index":0})",
             R"("created":1700000000,"id":"chatcmpl-8x","model":"gpt-4","system_fingerprint":null,"usage":null,)"
             R"("prompt_filter_results":[{"prompt_index":0,"content_filter_results":{}}],"t":true,"f":false,"e":[],"o":{})"),
         true},
        {" {\"created\" : 5 ,\n\t\"id\" : \"c\" , \"choices\" : [ { \"delta\" : { } } ] }\r\n", true},
        {content(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\u4E2D\ud83d\ude00\u0000z")"), true},
        {content("\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\x7f\xef\xbf\xbf\xf4\x8f\xbf\xbf\""), true},
        {content("null"), true},
        {piece(R"({"delta":{"role":"assistant"}})"), true},
        {piece(
             R"({"delta":{},"finish_reason":"stop"},{"delta":{},"finish_reason":7},{"delta":{"content":"b"},"finish_reason":{"x":[]}})"),
         true},
        {piece(""), true},
        {piece(R"({"delta":{}})", R"("created":-42,"id":"")"), true},
        {piece(R"({"delta":{}})", R"("created":0,"id":"c")"), true},
        {content("\"" + megabyte + "\\n" + megabyte + "\""), true},
        {piece(R"({"delta":{}})", R"("created":5,"id":")" + megabyte + "\""), true},
        // Broken strings.
        {content(R"("a\x")"), false},
        {content(R"("\udc00")"), false},
        {content(R"("\ud83d")"), false},
        {content(R"("\ud83d\u0041")"), false},
        {content(R"("\ud83dx")"), false},
        {content(R"("\u12g4")"), false},
        {content(R"("\u12")"), false},
        {content("\"\xc3\x28\""), false},
        {content("\"\xc0\xaf\""), false},
        {content("\"\xe0\x80\xaf\""), false},
        {content("\"\xf0\x80\x80\xaf\""), false},
        {content("\"\xed\xa0\x80\""), false},
        {content("\"\xf4\x90\x80\x80\""), false},
        {content("\"\xe4\xb8\""), false},
        {content("\"\xff\""), false},
        {content("\"a\x01z\""), false},
        {content("\"a\tz\""), false},
        {content("\"open"), false},
        // Values of another type, and missing ones.
        {content("3"), false},
        {content("{}"), false},
        {content("nul"), false},
        {piece(R"({"delta":{"role":false}})"), false},
        {piece(R"({"delta":{}})", R"("id":"c")"), false},
        {piece(R"({"delta":{}})", R"("created":"5","id":"c")"), false},
        {piece(R"({"delta":{}})", R"("created":5.0,"id":"c")"), false},
        {piece(R"({"delta":{}})", R"("created":1e3,"id":"c")"), false},
        {piece(R"({"delta":{}})", R"("created":05,"id":"c")"), false},
        {piece(R"({"delta":{}})", R"("created":-,"id":"c")"), false},
        {piece(R"({"delta":{}})", R"("created":99999999999999999999,"id":"c")"), false},
        {piece(R"({"delta":{}})", R"("created":18446744073709551615,"id":"c")"), false},
        {piece(R"({"delta":{}})", R"("created":5)"), false},
        {piece(R"({"delta":{}})", R"("created":5,"id":7)"), false},
        {piece(R"({"delta":{}})", R"("created":5,"id":null)"), false},
        {R"({"created":5,"id":"c"})", false},
        {R"({"created":5,"id":"c","choices":{}})", false},
        {piece("1"), false},
        {piece("{}"), false},
        {piece(R"({"index":0})"), false},
        {piece(R"({"delta":null})"), false},
        {piece(R"({"delta":[]})"), false},
        // What the direct reading leaves to the parser.
        {piece(R"({"delta":{}})", R"("created":5,"id":"c","n":1e5)"), false},
        {piece(R"({"delta":{}})", R"("created":5,"id":"c","n":1e999)"), false},
        {piece(R"({"delta":{}})", R"("created":5,"id":"c","n":)" + std::string(400, '9')), false},
        {piece(R"({"delta":{}})", R"("created":1,"id":"c","created":2)"), false},
        {piece(R"({"delta":{"content":"a","content":"b"}})"), false},
        {piece(R"({"delta":{"content":"a"},"delta":{}})"), false},
        {piece(R"({"delta":{}})", R"("cr\u0065ated":5,"id":"c")"), false},
        {piece(R"({"delta":{}})", R"("created":5,"id":"c","deep":)" + deep40), false},
        {piece(R"({"delta":{}})", R"("created":5,"id":"c","deep":)" + deep600), false},
        // Not one JSON object.
        {"", false},
        {"null", false},
        {"[]", false},
        {"{}", false},
        {piece(R"({"delta":{}})") + " x", false},
        {piece(R"({"delta":{}})") + piece(R"({"delta":{}})"), false},
        {piece(R"({"delta":{}})") + "\f", false},
        {"\xef\xbb\xbf" + piece(R"({"delta":{}})"), false},
        {piece(R"({"delta":{}})").substr(0, 30), false},
        {R"({"created":5,"id":"c","choices":[{"delta":{}},]})", false},
        {R"({"created":5,"id":"c","choices":[{"delta":{}}],})", false},
        {R"({"created":5 "id":"c","choices":[]})", false},
        {R"({"created":5,"id":"c","choices":[],"x":tru})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json.size() > 300 ? c.json.substr(0, 300) + "..." : c.json);
        const auto parsed = Piece::decodeParsed(c.json);
        const auto decoded = Piece::decode(c.json);
        ASSERT_EQ(decoded.has_value(), parsed.has_value()) << (parsed ? decoded.error() : parsed.error());
        if (parsed) {
            EXPECT_EQ(*decoded, *parsed);
        } else {
            EXPECT_EQ(decoded.error(), parsed.error());
        }
        const auto direct = Piece::decodeDirect(c.json);
        EXPECT_EQ(direct.has_value(), c.direct);
        if (direct && parsed) {
            EXPECT_EQ(*direct, *parsed);
        }
    }
    // The escapes come out as the characters they stand for.
    const auto escaped = Piece::decodeDirect(cases[4].json);
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->choices[0].delta.content,
              std::string("a\"b\\c/d\b\f\n\r\t\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80") + '\0' + "z");
}

} // namespace
