#include "support/HttpClient.h"
#include "support/Process.h"
#include "testing/DurableFaults.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace tw;
using namespace std::chrono_literals;
using tw::testing::TempDir;

namespace {

// The Python test server, started on a free port for each test and killed at the end.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProcessOptions o;
        // Debian's own interpreter starts fastest; any python3 on PATH will do otherwise.
        o.program = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        o.arguments = {TW_SOURCE_DIR "/tests/support/http_server.py"};
        o.stdinMode = StdinMode::pipe;
        o.onStdout = [this](std::string_view piece) {
            std::lock_guard lock(m_mutex);
            m_out.append(piece);
            m_cv.notify_all();
        };
        auto started = Process::start(std::move(o));
        ASSERT_TRUE(started) << started.error().message;
        m_server.emplace(std::move(*started));
        std::unique_lock lock(m_mutex);
        ASSERT_TRUE(m_cv.wait_for(lock, 30s, [&] { return m_out.find('\n') != std::string::npos; }));
        m_base = "http://127.0.0.1:" + m_out.substr(0, m_out.find('\n'));
    }

    HttpRequest get(const std::string &path) const {
        HttpRequest r;
        r.url = m_base + path;
        return r;
    }

    std::string m_base;
    CurlHttpClient client;
    tw::testing::ScopedEnv m_noProxy{"no_proxy", "127.0.0.1"};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_out;
    std::optional<Process> m_server;
};

TEST_F(HttpClientTest, StatusHeadersRedirectsAndCompression) {
    auto text = client.send(get("/text"));
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(text->status, 200);
    EXPECT_EQ(text->body, "hello");
    EXPECT_EQ(text->header("x-test"), "yes");

    auto redirected = client.send(get("/redirect"));
    ASSERT_TRUE(redirected);
    EXPECT_EQ(redirected->status, 200);
    EXPECT_EQ(redirected->body, "hello");
    EXPECT_EQ(redirected->url, m_base + "/text");
    EXPECT_FALSE(redirected->header("Location")); // headers are the final response's

    auto compressed = client.send(get("/gzip"));
    ASSERT_TRUE(compressed);
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += "compressed body ";
    EXPECT_EQ(compressed->body, expected);

    auto missing = client.send(get("/missing"));
    ASSERT_TRUE(missing); // a 404 is an answer, not an error
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "not here");
    EXPECT_FALSE(missing->ok());
}

TEST_F(HttpClientTest, PostCarriesHeadersAndBody) {
    HttpRequest r = get("/echo");
    r.method = "POST";
    r.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
    r.body = R"({"q":"é"})";
    auto answer = client.send(r);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 201);
    auto json = nlohmann::json::parse(answer->body);
    EXPECT_EQ(json["method"], "POST");
    EXPECT_EQ(json["authorization"], "Bearer t");
    EXPECT_EQ(json["contentType"], "application/json");
    EXPECT_EQ(json["body"], r.body);
}

TEST_F(HttpClientTest, StreamsDeliverEachPieceAsItArrives) {
    std::vector<std::string> pieces;
    long headStatus = 0;
    HttpStreamHandlers handlers;
    handlers.onResponse = [&](const HttpResponse &head) {
        EXPECT_TRUE(pieces.empty());
        headStatus = head.status;
    };
    handlers.onData = [&](std::string_view piece) {
        pieces.emplace_back(piece);
        // The server sends the rest only after this; a client that waited for the whole body
        // would get "timeout" instead.
        if (pieces.size() == 1) {
            EXPECT_TRUE(client.send(get("/release?id=s1")));
        }
    };
    auto done = client.stream(get("/stream?id=s1"), handlers);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(headStatus, 200);
    std::string all;
    for (const auto &p : pieces)
        all += p;
    EXPECT_EQ(pieces.front(), "data: one\n\n");
    EXPECT_EQ(all, "data: one\n\ndata: two\n\ndata: [DONE]\n\n");
}

TEST_F(HttpClientTest, PacedStreamsAreReadAtMostOncePerInterval) {
    using Clock = std::chrono::steady_clock;
    HttpRequest request = get("/paced?id=p1");
    request.minReadInterval = 1500ms;
    request.idleTimeout = 1s; // shorter than the pause: waiting to read is not silence
    std::vector<std::pair<Clock::time_point, std::string>> pieces;
    HttpStreamHandlers handlers;
    handlers.onData = [&](std::string_view piece) {
        pieces.emplace_back(Clock::now(), piece);
        // The server writes "b", "c" and "d" apart, well within the pause.
        if (pieces.size() == 1) {
            EXPECT_TRUE(client.send(get("/release?id=p1")));
        }
    };
    auto done = client.stream(request, handlers);
    ASSERT_TRUE(done) << done.error().message;
    // Each read comes a pause after the one before, and a read takes what was written meanwhile: the
    // three writes come in fewer reads (in one when the server wrote them within the pause; a busy
    // machine may spread them over two).
    ASSERT_GE(pieces.size(), 2u);
    ASSERT_LE(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].second, "a");
    std::string rest;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        rest += pieces[i].second;
        EXPECT_GE(pieces[i].first - pieces[i - 1].first, 1s) << "read " << i;
    }
    EXPECT_EQ(rest, "bcd");

    // A pause ends the moment the request is cancelled.
    std::stop_source source;
    request = get("/paced?id=never-released");
    request.minReadInterval = 60s;
    handlers.onData = [&](std::string_view) { source.request_stop(); };
    const auto started = Clock::now();
    auto cancelled = client.stream(request, handlers, source.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, HttpErrorKind::cancelled);
    EXPECT_LT(Clock::now() - started, 20s);
}

TEST_F(HttpClientTest, CancellingMidStreamEndsTheRequestAtOnce) {
    std::stop_source source;
    int pieces = 0;
    HttpStreamHandlers handlers;
    handlers.onData = [&](std::string_view) {
        ++pieces;
        std::thread([&source] { source.request_stop(); }).detach();
    };
    auto started = std::chrono::steady_clock::now();
    auto result = client.stream(get("/stream?id=never-released"), handlers, source.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::cancelled);
    EXPECT_EQ(pieces, 1);
    // The server holds the stream for 30 s; ending well before that means the stop was heard.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(client.send(get("/text"), already.get_token()).error().kind, HttpErrorKind::cancelled);
}

TEST_F(HttpClientTest, FailuresAreErrorValues) {
    HttpRequest silent = get("/silent");
    silent.timeout = 300ms;
    EXPECT_EQ(client.send(silent).error().kind, HttpErrorKind::timedOut);
    EXPECT_EQ(client.send(get("/to-file")).error().kind,
              HttpErrorKind::invalidRequest); // no redirect off the web
    EXPECT_NE(client.send(get("/loop")).error().message, "");
    HttpRequest file;
    file.url = "file:///etc/hostname";
    EXPECT_EQ(client.send(file).error().kind, HttpErrorKind::invalidRequest);
    HttpRequest closed;
    closed.url = "http://127.0.0.1:1/";
    EXPECT_EQ(client.send(closed).error().kind, HttpErrorKind::connection);
}

TEST_F(HttpClientTest, DownloadsReplaceTheFileOnlyWhenComplete) {
    TempDir dir;
    auto target = dir / "image.dmg";
    std::uint64_t lastReceived = 0;
    std::optional<std::uint64_t> lastTotal;
    auto saved = client.download(get("/file"), target,
                                 [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                                     EXPECT_GE(received, lastReceived);
                                     lastReceived = received;
                                     lastTotal = total;
                                 });
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(lastReceived, 200000u);
    EXPECT_EQ(lastTotal, 200000u);
    auto content = TempDir::read(target);
    ASSERT_EQ(content.size(), 200000u);
    EXPECT_EQ(static_cast<unsigned char>(content[1000]), 1000 % 251);

    dir.write("kept.dmg", "earlier");
    auto missing = client.download(get("/missing"), dir / "kept.dmg");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "not here");
    EXPECT_EQ(TempDir::read(dir / "kept.dmg"), "earlier");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u); // no temporary file left behind
}

// Every way an answer can be too big: plain, unpacking from a small compressed one, streamed and
// Every fault of the download's file (200 kB arrive in several pieces, each a write) leaves the file
// that was there whole, fails with the reason, and leaves no temporary.
TEST_F(HttpClientTest, EveryFaultOfADownloadsFileLeavesTheOldFileWhole) {
    for (const auto &c : tw::testing::faultTable(false)) {
        SCOPED_TRACE(c.name());
        TempDir dir;
        const auto target = dir.write("image.dmg", "earlier");
        Result<HttpResponse, HttpError> saved = fail(HttpError{});
        {
            tw::testing::InjectedFault fault(c.fault);
            saved = client.download(get("/file"), target);
            ASSERT_TRUE(durable::faultFired());
        }
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path()))
            ++entries;
        EXPECT_EQ(entries, 1u);
        if (c.afterRename) {
            ASSERT_TRUE(saved) << saved.error().message;
            EXPECT_EQ(TempDir::read(target).size(), 200000u);
            continue;
        }
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, HttpErrorKind::file);
        EXPECT_NE(saved.error().message.find(std::strerror(c.fault.error)), std::string::npos)
            << saved.error().message;
        EXPECT_EQ(TempDir::read(target), "earlier");
    }
}

// downloaded; each stops at the limit with tooLarge, while a body of exactly the limit passes.
TEST_F(HttpClientTest, BodiesAreCappedWhileTheyAreRead) {
    struct Case {
        const char *path;
        std::uint64_t limit;
        bool passes;
    };
    const Case cases[] = {
        {"/hostile", 1 << 20, false},                     // endless
        {"/hostile?gzip=1", 1 << 20, false},              // endless, a few kB on the wire per MB
        {"/hostile?size=1048576", 1 << 20, true},         // exactly the limit
        {"/hostile?size=1048577&gzip=1", 1 << 20, false}, // one byte more, unpacked
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        HttpRequest request = get(c.path);
        request.maxBodyBytes = c.limit;
        auto whole = client.send(request);
        std::uint64_t streamed = 0;
        HttpStreamHandlers handlers;
        handlers.onData = [&](std::string_view piece) { streamed += piece.size(); };
        auto pieces = client.stream(request, handlers);
        TempDir dir;
        auto saved = client.download(request, dir / "file");
        EXPECT_LE(streamed, c.limit);
        if (c.passes) {
            ASSERT_TRUE(whole) << whole.error().message;
            EXPECT_EQ(whole->body.size(), c.limit);
            EXPECT_TRUE(pieces);
            EXPECT_EQ(streamed, c.limit);
            ASSERT_TRUE(saved);
            EXPECT_EQ(TempDir::read(dir / "file").size(), c.limit);
        } else {
            ASSERT_FALSE(whole);
            EXPECT_EQ(whole.error().kind, HttpErrorKind::tooLarge);
            EXPECT_EQ(whole.error().message, "the answer is larger than 1 MB");
            ASSERT_FALSE(pieces);
            EXPECT_EQ(pieces.error().kind, HttpErrorKind::tooLarge);
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().kind, HttpErrorKind::tooLarge);
            EXPECT_FALSE(std::filesystem::exists(dir / "file"));
            EXPECT_TRUE(std::filesystem::is_empty(dir.path())); // no partial file left
        }
    }
}

TEST_F(HttpClientTest, EndlessHeadersAreRefused) {
    auto answer = client.send(get("/endless-headers"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HttpErrorKind::tooLarge);
    EXPECT_EQ(answer.error().message, "the answer's headers are larger than 256 kB");
}

// An endless error page is an answer all the same: its status with the page's beginning.
TEST_F(HttpClientTest, ErrorPagesAreCutNotRefused) {
    HttpRequest request = get("/hostile?status=404&fill=x&gzip=1");
    request.maxErrorBodyBytes = 1000;
    auto page = client.send(request);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->status, 404);
    EXPECT_EQ(page->body, std::string(1000, 'x'));
    EXPECT_TRUE(page->bodyCut);
    TempDir dir;
    auto download = client.download(request, dir / "file");
    ASSERT_TRUE(download) << download.error().message;
    EXPECT_EQ(download->status, 404);
    EXPECT_EQ(download->body.size(), 1000u);
    EXPECT_TRUE(download->bodyCut);

    auto small = client.send(get("/missing"));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->body, "not here");
    EXPECT_FALSE(small->bodyCut);
}

TEST(ServiceURL, EnvironmentOverridesTheDefault) {
    {
        tw::testing::ScopedEnv unset("TARNWICK_GITHUB_API_URL", nullptr);
        EXPECT_EQ(serviceURL("TARNWICK_GITHUB_API_URL", "https://api.github.com"), "https://api.github.com");
    }
    {
        tw::testing::ScopedEnv empty("TARNWICK_GITHUB_API_URL", "");
        EXPECT_EQ(serviceURL("TARNWICK_GITHUB_API_URL", "https://api.github.com"), "https://api.github.com");
    }
    tw::testing::ScopedEnv local("TARNWICK_GITHUB_API_URL", "http://127.0.0.1:8080/");
    EXPECT_EQ(serviceURL("TARNWICK_GITHUB_API_URL", "https://api.github.com"), "http://127.0.0.1:8080");
    EXPECT_TRUE(APIClient::live().urlSession);
    EXPECT_EQ(APIClient::live().urlSession, APIClient::live().urlSession);
}

} // namespace
