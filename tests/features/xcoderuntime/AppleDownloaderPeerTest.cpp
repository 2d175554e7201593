// The download engine driving the real aria2c against servers on 127.0.0.1.
#include "features/xcoderuntime/AppleDownloader.h"
#include "features/xcoderuntime/LogTail.h"
#include "features/xcoderuntime/SimctlRuntime.h"
#include "features/xcoderuntime/TrickleServer.h"

#include "testing/LocalServer.h"
#include "testing/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tw::xcoderuntime;
using D = AppleDownloader;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr auto kGenerous = std::chrono::seconds(60);

// Every status until the stream ends.
std::vector<D::Status> drain(StatusStream &stream) {
    std::vector<D::Status> out;
    while (auto s = stream.next())
        out.push_back(*s);
    return out;
}

struct Fixture {
    tw::testing::TempDir downloads;
    tw::testing::LocalServer server;
    tw::testing::ScopedEnv site{kDownloadHostVariable, server.base().c_str()};
};

TEST(AppleDownloaderPeer, DownloadsWithTheCookieAndReportsTheSavedFile) {
    Fixture f;
    const std::string body(300'000, 'z');
    f.server.route("/Developer_Tools/Xcode_15/Xcode_15.xip", 200, body);
    tw::testing::LogTail log;

    auto stream = D::download(f.server.url("/Developer_Tools/Xcode_15/Xcode_15.xip"), "abc%3Bdef; x=1",
                              f.downloads.path().string());
    const auto statuses = drain(*stream);
    const auto saved = (f.downloads.path() / "Xcode_15.xip").string();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), D::Status(D::Downloaded{saved}));
    EXPECT_EQ(tw::testing::TempDir::read(saved), body);
    ASSERT_TRUE(stream->waitForProducer(kGenerous));

    const auto requests = f.server.requests();
    ASSERT_FALSE(requests.empty());
    auto headers = requests.front().headers;
    EXPECT_EQ(headers["Cookie"], "ADCDownloadAuth=abc%3Bdef; x=1");
    EXPECT_EQ(headers["Host"], "download.developer.apple.com");
    EXPECT_EQ(headers["Accept-Language"], "en-us");
    EXPECT_EQ(headers["Upgrade-Insecure-Requests"], "1");
    EXPECT_THAT(headers["User-Agent"], HasSubstr("iPhone OS 10_1"));
    // The cookie is a secret: the log shows the command without it.
    EXPECT_THAT(log.text(), HasSubstr("Cookie: <redacted>"));
    EXPECT_THAT(log.text(), Not(HasSubstr("abc%3Bdef")));
}

TEST(AppleDownloaderPeer, RefusalsAndFailuresEndTheStream) {
    Fixture f;
    f.server.route("/forbidden.xip", 403, "no");
    f.server.route("/signin.xip", 302, "", {{"Location", "/unauthorized/"}});
    f.server.route("/unauthorized/", 200, "<html>sign in</html>");
    struct Case {
        std::string url;
        std::vector<D::Status> statuses;
    } cases[] = {
        {f.server.url("/forbidden.xip"),
         {D::Error{"errorCode=22 The response status is not successful. status=403"}}},
        {f.server.url("/signin.xip"), {D::Unauthorized{}}},
        // Not found, and nobody listening: aria2c prints no status, its end is the only word.
        {f.server.url("/missing.xip"), {}},
        {"http://127.0.0.1:1/refused.xip", {}},
    };
    for (const auto &c : cases) {
        auto stream = D::download(c.url, "", f.downloads.path().string());
        EXPECT_EQ(drain(*stream), c.statuses) << c.url;
        EXPECT_TRUE(stream->waitForProducer(kGenerous)) << c.url;
    }
}

TEST(AppleDownloaderPeer, ReportsProgressUntilCancelledThenStopsAria2c) {
    tw::testing::TempDir downloads;
    tw::testing::TrickleServer server;
    tw::testing::ScopedEnv site(kDownloadHostVariable, server.url("").c_str());
    auto stream = D::download(server.url("/Xcode_big.xip"), "c", downloads.path().string());

    std::stop_source stop;
    std::optional<D::Status> first;
    // aria2c prints a readout about once a second.
    while (auto s = stream->next()) {
        if (std::holds_alternative<D::Downloading>(*s)) {
            first = s;
            break;
        }
    }
    ASSERT_TRUE(first.has_value());
    const auto &progress = std::get<D::Downloading>(*first);
    EXPECT_EQ(progress.progress.front(), ' ');
    EXPECT_THAT(progress.progress, HasSubstr("MiB("));
    EXPECT_GE(progress.percent, 0);
    EXPECT_LE(progress.percent, 100);

    stop.request_stop();
    EXPECT_EQ(stream->next(stop.get_token()), std::nullopt);
    EXPECT_TRUE(stream->ended());
    EXPECT_TRUE(stream->waitForProducer(kGenerous)); // aria2c has exited
}

} // namespace
