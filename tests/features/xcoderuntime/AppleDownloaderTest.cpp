#include "features/xcoderuntime/AppleDownloader.h"
#include "features/xcoderuntime/SimctlRuntime.h"

#include "testing/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using namespace tw::xcoderuntime;
using D = AppleDownloader;

namespace {

struct Parsed {
    std::vector<D::Status> statuses;
    bool ended = false;
};

Parsed parse(std::string_view piece) {
    StatusStream stream;
    D::parseOutputLine(piece, stream);
    Parsed out;
    out.ended = stream.ended();
    stream.finish();
    while (auto s = stream.next())
        out.statuses.push_back(*s);
    return out;
}

TEST(AppleDownloader, ReadsAria2cOutputPieces) {
    const std::string progress = "[#2089b0 400KiB/33MiB(1%) CN:1 DL:115KiB ETA:4m51s]\n";
    struct Case {
        std::string piece;
        std::vector<D::Status> statuses;
        bool ended;
    } cases[] = {
        {"", {}, false},
        {progress, {D::Downloading{" 400KiB/33MiB(1%) CN:1 DL:115KiB ETA:4m51s", 1}}, false},
        {"[#acc30a 1.1MiB/2.8MiB(41%) CN:16 DL:207KiB ETA:8s]\n",
         {D::Downloading{" 1.1MiB/2.8MiB(41%) CN:16 DL:207KiB ETA:8s", 41}},
         false},
        // A notice with its date in front of the readout, in the same piece: the first blank
        // comes before the first bracket.
        {"\n12/14 08:13:29 [NOTICE] Downloading 1 item(s)\n" + progress, {}, false},
        // No parentheses: the percentage cannot be read.
        {"[#1 0B CN:1 DL:0B ETA:1s]", {D::Downloading{" 0B CN:1 DL:0B ETA:1s", 0}}, false},
        // A closing parenthesis before the opening one.
        {"[#1 0B)(5% CN:1 DL:0B ETA:1s]", {}, false},
        {"[#2089b0 0B/0B CN:1 DL:0B] [FileAlloc:#2089b0 1.0GiB/11GiB(9%)]\n",
         {D::AllocFile{"1.0GiB/11GiB(9%)"}},
         false},
        {"[FileAlloc:#2089b0 ]\n", {D::AllocFile{""}}, false},
        {"\n12/14 08:13:19 [NOTICE] Download complete: /Users/me/Downloads/Xcode_15.xip\n\nDownload "
         "Results:\n"
         "gid   |stat|avg speed  |path/URI\n44ec09|OK  |    12MiB/s|/Users/me/Downloads/Xcode_15.xip\n",
         {D::Downloaded{"/Users/me/Downloads/Xcode_15.xip"}},
         true},
        // Progress wins over the completion in one piece.
        {progress + "\n12/14 08:13:19 [NOTICE] Download complete: /tmp/x.xip\n",
         {D::Downloading{" 400KiB/33MiB(1%) CN:1 DL:115KiB ETA:4m51s", 1}},
         false},
        {"Exception: [AbstractCommand.cc:351] errorCode=22 URI=http://127.0.0.1:33997/forbidden\n"
         "  -> [HttpSkipResponseCommand.cc:239] errorCode=22 The response status is not successful. "
         "status=403\n",
         {D::Error{"errorCode=22 The response status is not successful. status=403"}},
         true},
        {"[#2089b0 0B/0B CN:1 DL:0B] [FileAlloc:#2089b0 1.0GiB/11GiB(9%)] Redirecting to "
         "https://x/unauthorized/\n",
         {D::Unauthorized{}},
         true},
        // 404 and refused connections name an error code but no status.
        {"Exception: [AbstractCommand.cc:351] errorCode=3 Resource not found\n", {}, false},
    };
    for (const auto &c : cases) {
        auto parsed = parse(c.piece);
        EXPECT_EQ(parsed.statuses, c.statuses) << c.piece;
        EXPECT_EQ(parsed.ended, c.ended) << c.piece;
    }
}

TEST(AppleDownloader, DisplayTexts) {
    const std::pair<D::Status, std::string> cases[] = {
        {D::Unknown{}, ""},
        {D::Preparing{}, "Preparing"},
        {D::AllocFile{"1.0GiB/11GiB(9%)"}, "Allocating File: 1.0GiB/11GiB(9%)"},
        {D::Downloading{" 400KiB/33MiB(1%) CN:1", 1}, "Downloading:  400KiB/33MiB(1%) CN:1"},
        {D::Downloaded{"/d/x.xip"}, "Downloaded: /d/x.xip"},
        {D::Installing{"/d/x.dmg"}, "Installing: /d/x.dmg"},
        {D::Error{"errorCode=22 x status=403"}, "Error: errorCode=22 x status=403"},
        {D::Unauthorized{}, "Unauthorized: Input your ADCDownloadAuth above."},
    };
    for (const auto &[status, text] : cases)
        EXPECT_EQ(D::text(status), text);
}

TEST(AppleDownloader, CommandLineCarriesTheCookieAsAHeader) {
    const auto args = D::arguments("https://host/a b;c.xip", "", "/home/me/Downloads");
    ASSERT_EQ(args.size(), 20u);
    EXPECT_EQ(args[1], "Host: download.developer.apple.com");
    EXPECT_EQ(args[7], "Cookie: ADCDownloadAuth=");
    EXPECT_EQ(std::vector<std::string>(args.begin() + 12, args.end()),
              (std::vector<std::string>{"-x", "16", "-s", "16", "-c", "https://host/a b;c.xip", "-d",
                                        "/home/me/Downloads"}));
    // A pasted line break cannot start a header of its own.
    EXPECT_EQ(D::arguments("https://h/x", " a%2Fb;c\r\nX-Evil: 1\n", "/d")[7],
              "Cookie: ADCDownloadAuth= a%2Fb;cX-Evil: 1");
}

TEST(AppleDownloader, OnlyWebAddressesAreDownloaded) {
    for (const char *url :
         {"https://download.developer.apple.com/x.xip", "http://127.0.0.1:80/a", "HTTPS://h"})
        EXPECT_TRUE(isWebAddress(url)) << url;
    for (const char *url : {"", "--on-download-complete=/bin/sh", "file:///etc/passwd", "https://",
                            "https:///x", "ftp://h/x", "https://h/a b", "javascript:alert(1)"})
        EXPECT_FALSE(isWebAddress(url)) << url;
    auto stream = D::download("-x1", "cookie", "/tmp");
    EXPECT_TRUE(stream->ended());
    EXPECT_EQ(stream->next(), std::nullopt);
}

TEST(AppleDownloader, TheCookieGoesToTheDownloadHostOnly) {
    const std::string site = "https://download.developer.apple.com";
    for (const char *url :
         {"https://download.developer.apple.com/Developer_Tools/x.xip",
          "HTTPS://Download.Developer.Apple.com:443/x", "https://me@download.developer.apple.com/x"})
        EXPECT_TRUE(onSite(url, site)) << url;
    for (const char *url :
         {"http://download.developer.apple.com/x", "https://download.developer.apple.com.evil.test/x",
          "https://download.developer.apple.com@evil.test/x",
          "https://evil.test/download.developer.apple.com",
          "https://evil.test\\@download.developer.apple.com/x", "https:///x"})
        EXPECT_FALSE(onSite(url, site)) << url;

    // Another host is refused before aria2c runs, with a reason the row can show.
    tw::testing::ScopedEnv env(kDownloadHostVariable, site.c_str());
    auto stream = D::download("https://evil.test/Xcode.xip", "cookie", "/tmp");
    auto status = stream->next();
    ASSERT_TRUE(status.has_value());
    EXPECT_THAT(D::text(*status), ::testing::StartsWith("Error: The address is not on " + site));
    EXPECT_EQ(stream->next(), std::nullopt);
}

TEST(StatusStream, BuffersUntilTakenAndEndsOnce) {
    StatusStream stream;
    int terminations = 0;
    stream.onTermination([&] { ++terminations; });
    stream.yield(D::Preparing{});
    stream.yield(D::Downloading{" x", 3});
    stream.finish();
    stream.yield(D::Unauthorized{}); // after the end: dropped
    stream.finish();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(stream.next(), D::Status(D::Preparing{}));
    EXPECT_EQ(stream.next(), D::Status(D::Downloading{" x", 3}));
    EXPECT_EQ(stream.next(), std::nullopt);
    bool late = false;
    stream.onTermination([&] { late = true; }); // already ended: runs at once
    EXPECT_TRUE(late);
}

TEST(StatusStream, AStoppedConsumerEndsTheStream) {
    StatusStream stream;
    bool terminated = false;
    stream.onTermination([&] { terminated = true; });
    std::stop_source stop;
    std::optional<D::Status> got = D::Preparing{};
    std::thread consumer([&] { got = stream.next(stop.get_token()); });
    stop.request_stop();
    consumer.join();
    EXPECT_EQ(got, std::nullopt);
    EXPECT_TRUE(terminated);
    EXPECT_TRUE(stream.ended());
}

} // namespace
