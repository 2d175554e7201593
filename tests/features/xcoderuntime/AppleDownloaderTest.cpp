/*
 * Tests the downloader's pieces without running aria2c. Output pieces go into an Aria2Output,
 * which turns them into statuses on the StatusStream it was built with and remembers the completed
 * path, the last error and any redirect off the download host. finalStatus then combines what was
 * remembered with aria2c's exit and an optional SHA-1 to give the last word, and endDownload puts
 * that word on the stream and logs failures. Around this sit the aria2c command line and input
 * file, the cookie file and its private folder, and the address checks that decide what may be
 * fetched and where the cookie may go.
 */
#include "features/xcoderuntime/AppleDownloader.h"
#include "features/xcoderuntime/Aria2Cookies.h"
#include "features/xcoderuntime/SimctlRuntime.h"

#include "LogTail.h"
#include "testing/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tw::xcoderuntime;
using D = AppleDownloader;

namespace {

// What one parsed piece leaves behind: the statuses queued on the stream, whether the output
// itself ended the stream, and the completed path and last error that Aria2Output kept.
struct Parsed {
    std::vector<D::Status> statuses;
    bool ended = false;
    std::optional<std::string> completed, lastError;
};

// Each call uses a fresh stream and parser, so no case sees another's half line or remembered
// state.
Parsed parse(std::string_view piece) {
    StatusStream stream;
    Aria2Output output(stream);
    output.output(piece);
    Parsed out;
    // ended is read before finish() below, which would end the stream in every case. So it is true
    // only when a line ended the stream by itself, as an error with a status or an unauthorized
    // redirect does.
    out.ended = stream.ended();
    out.completed = output.completed();
    out.lastError = output.lastError();
    // With the stream finished, next() returns nullopt once the buffered statuses are taken, which
    // ends the loop.
    stream.finish();
    while (auto s = stream.next())
        out.statuses.push_back(*s);
    return out;
}

// Each case is one piece sent to a fresh parser. A readout becomes Downloading with the text
// between the gid and the closing bracket, leading blank kept, and the percentage inside the
// parentheses.
TEST(AppleDownloader, ReadsAria2cOutputPieces) {
    // A worked readout: the gid "#2089b0" is cut off and " 400KiB/33MiB(1%) CN:1 DL:115KiB
    // ETA:4m51s" is kept; "(1%)" gives percent 1.
    const std::string progress = "[#2089b0 400KiB/33MiB(1%) CN:1 DL:115KiB ETA:4m51s]\n";
    const std::string complete = "\n12/14 08:13:19 [\x1b[1;32mNOTICE\x1b[0m] Download complete: "
                                 "/Users/me/Downloads/Xcode_15.xip\n\nDownload Results:\n"
                                 "gid   |stat|avg speed  |path/URI\n"
                                 "44ec09|OK  |    12MiB/s|/Users/me/Downloads/Xcode_15.xip\n";
    using S = std::optional<std::string>;
    // completed and lastError default to nullopt, so a case that leaves them out expects the
    // parser to have noted neither.
    struct Case {
        std::string piece;
        std::vector<D::Status> statuses;
        bool ended;
        S completed = std::nullopt, lastError = std::nullopt;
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
        // The completion is only noted: the download has ended when aria2c has, with 0.
        {complete, {}, false, "/Users/me/Downloads/Xcode_15.xip"},
        // Also when it shares its piece with a readout.
        {progress + complete,
         {D::Downloading{" 400KiB/33MiB(1%) CN:1 DL:115KiB ETA:4m51s", 1}},
         false,
         "/Users/me/Downloads/Xcode_15.xip"},
        {"Exception: [AbstractCommand.cc:351] errorCode=22 URI=http://127.0.0.1:33997/forbidden\n"
         "  -> [HttpSkipResponseCommand.cc:239] errorCode=22 The response status is not successful. "
         "status=403\n",
         {D::Error{"errorCode=22 The response status is not successful. status=403"}},
         true,
         std::nullopt,
         "errorCode=22 The response status is not successful. status=403"},
        {"[#2089b0 0B/0B CN:1 DL:0B] [FileAlloc:#2089b0 1.0GiB/11GiB(9%)] Redirecting to "
         "https://x/unauthorized/\n",
         {D::Unauthorized{}},
         true},
        // 404 and refused connections name an error code but no status: the last one is the
        // reason the download fails with once aria2c has ended.
        {"Exception: [AbstractCommand.cc:351] errorCode=3 URI=http://127.0.0.1:1/x\n"
         "  -> [HttpSkipResponseCommand.cc:218] errorCode=3 Resource not found\n",
         {},
         false,
         std::nullopt,
         "errorCode=3 Resource not found"},
    };
    // Every field is checked for every case, so a piece expected to yield nothing also proves it
    // set no completion, error or end.
    for (const auto &c : cases) {
        auto parsed = parse(c.piece);
        EXPECT_EQ(parsed.statuses, c.statuses) << c.piece;
        EXPECT_EQ(parsed.ended, c.ended) << c.piece;
        EXPECT_EQ(parsed.completed, c.completed) << c.piece;
        EXPECT_EQ(parsed.lastError, c.lastError) << c.piece;
    }

    // Lines are put together across pieces.
    StatusStream stream;
    // The error line is split mid-word ("ca" and "use") and the completion notice mid-word ("comp"
    // and "lete"). Both are recognised only once the newline arrives, which proves the parser
    // buffers partial lines across pieces.
    Aria2Output output(stream);
    for (std::string_view piece : {"  -> [x.cc:1] errorCode=1 Failed to establish connection, ca",
                                   "use: Connection refused\n[NOTICE] Download comp", "lete: /d/a.xip\n"})
        output.output(piece);
    // The arrow and source-location prefix are dropped: only the text from "errorCode=" on is
    // kept.
    EXPECT_EQ(output.lastError(), "errorCode=1 Failed to establish connection, cause: Connection refused");
    EXPECT_EQ(output.completed(), "/d/a.xip");
}

// finalStatus weighs the kept lines against aria2c's exit, whose first field marks an end by
// signal. A clean exit naming a file inside the folder is Downloaded. A non-zero exit takes the
// last error line if there is one, else the bare code. A signal is named; for example, 9 gives
// "SIGKILL". Exit 0 without a completion notice, or with a path outside the folder or absent from
// it, is an Error.
TEST(AppleDownloader, TheEndOfARunDecidesItsFinalStatus) {
    tw::testing::TempDir downloads, elsewhere;
    const std::string to = downloads.path().string();
    // The file holds "abc", so its SHA-1 is the well-known value below; the same name in another
    // folder shows that the folder check goes by location, not by name.
    const auto file = downloads.write("Xcode_15.xip", "abc").string();
    const auto outside = elsewhere.write("Xcode_15.xip", "abc").string();
    const std::string sha1OfAbc = "a9993e364706816aba3e25717850c26c9cd0d89d";
    // Each line gets its newline, so every one is complete. Both pointers are returned because the
    // Aria2Output reads into the stream it was made with, which must outlive it.
    auto ran = [](std::vector<std::string> lines) {
        auto stream = std::make_shared<StatusStream>();
        auto output = std::make_shared<Aria2Output>(*stream);
        for (const auto &l : lines)
            output->output(l + "\n");
        return std::pair{stream, output}; // the output reads into the stream it was made with
    };
    struct Case {
        std::vector<std::string> printed;
        Aria2Exit exit;
        // An empty checksum means no check; the second case gives the digest in capitals and still
        // matches, so the comparison ignores case.
        std::string checksum;
        D::Status status;
    } cases[] = {
        {{"Download complete: " + file}, {false, 0}, "", D::Downloaded{file}},
        {{"Download complete: " + file},
         {false, 0},
         "A9993E364706816ABA3E25717850C26C9CD0D89D",
         D::Downloaded{file}},
        {{"errorCode=3 URI=x", "errorCode=3 Resource not found"},
         {false, 3},
         "",
         D::Error{"errorCode=3 Resource not found"}},
        {{}, {false, 28}, "", D::Error{"aria2c exited with status 28"}},
        {{}, {true, 9}, "", D::Error{"aria2c was ended by SIGKILL"}},
        {{}, {false, 0}, "", D::Error{"aria2c exited without completing the download"}},
        {{"Download complete: " + outside},
         {false, 0},
         "",
         D::Error{"aria2c reported " + outside + ", which is no file in " + to}},
        {{"Download complete: " + to + "/gone.xip"},
         {false, 0},
         "",
         D::Error{"aria2c reported " + to + "/gone.xip, which is no file in " + to}},
    };
    for (const auto &c : cases) {
        auto [stream, output] = ran(c.printed);
        // Verifying is told exactly when a checksum is computed, before the end is known.
        std::vector<std::string> verified;
        // The callback records each path that is being verified; the check below expects exactly
        // the completed file, and only when a checksum was given.
        EXPECT_EQ(finalStatus(*output, c.exit, to, c.checksum,
                              [&](const std::string &path) { verified.push_back(path); }),
                  c.status)
            << D::text(c.status);
        EXPECT_EQ(verified, c.checksum.empty() ? std::vector<std::string>{} : std::vector<std::string>{file});
    }

    // A file that is not what the release names (a sign-in page, say) is a failure naming both
    // values, and no longer stands under the archive's name.
    auto [stream, output] = ran({"Download complete: " + file});
    // No callback is passed here, so finalStatus works without one. On a mismatch the file is
    // renamed to its name plus ".unverified" rather than deleted, and the error names both digests
    // and where the bytes went.
    const auto status = finalStatus(*output, {false, 0}, to, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(status, D::Status(D::Error{"The checksum does not match: expected SHA-1 "
                                         "0123456789abcdef0123456789abcdef01234567, the file has " +
                                         sha1OfAbc + "; the file was kept as " + file + ".unverified"}));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(tw::testing::TempDir::read(file + ".unverified"), "abc");
}

// text() puts a fixed prefix per kind before the payload. Unknown gives the empty string,
// Downloading keeps the readout's leading blank, so two spaces follow the colon, and a Downloaded
// note is added in parentheses.
TEST(AppleDownloader, DisplayTexts) {
    const std::pair<D::Status, std::string> cases[] = {
        {D::Unknown{}, ""},
        {D::Preparing{}, "Preparing"},
        {D::AllocFile{"1.0GiB/11GiB(9%)"}, "Allocating File: 1.0GiB/11GiB(9%)"},
        {D::Downloading{" 400KiB/33MiB(1%) CN:1", 1}, "Downloading:  400KiB/33MiB(1%) CN:1"},
        {D::Downloaded{"/d/x.xip"}, "Downloaded: /d/x.xip"},
        {D::Downloaded{"/d/x.xip", "redirected"}, "Downloaded: /d/x.xip (redirected)"},
        {D::Installing{"/d/x.dmg"}, "Installing: /d/x.dmg"},
        {D::Error{"errorCode=22 x status=403"}, "Error: errorCode=22 x status=403"},
        {D::Unauthorized{}, "Unauthorized: Input your ADCDownloadAuth above."},
        {D::Verifying{"/d/x.xip"}, "Verifying: /d/x.xip"},
    };
    for (const auto &[status, text] : cases)
        EXPECT_EQ(D::text(status), text);
}

// "-x 16 -s 16" let aria2c use up to 16 connections per server and split the file 16 ways. "-c"
// continues a partial file, "-d" sets the folder, and "-i -" reads the input file from standard
// input; the cookie reaches aria2c only as a file path.
TEST(AppleDownloader, TheCookieTravelsInAFileNeverAsAnArgumentOrAHeader) {
    EXPECT_EQ(D::arguments("/home/me/Downloads", "/run/user/1000/x/cookies.txt"),
              (std::vector<std::string>{"-x", "16", "-s", "16", "-c", "-d", "/home/me/Downloads",
                                        "--load-cookies=/run/user/1000/x/cookies.txt", "-i", "-"}));
    // Neither the cookie nor a "Host:" fixed for every host a redirect may lead to.
    EXPECT_EQ(D::inputFile("https://host/a;c.xip"),
              "https://host/a;c.xip\n"
              "  header=Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\n"
              "  header=Upgrade-Insecure-Requests: 1\n"
              "  header=User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 10_1 like Mac OS X) "
              "AppleWebKit/602.2.14 (KHTML, like Gecko) Version/10.0 Mobile/14B72 Safari/602.1\n"
              "  header=Accept-Language: en-us\n");
}

// A redirect away from the download host is remembered (that host got no cookie) and said in the
// row; one that stays on the host, or comes back to it, is not.
TEST(AppleDownloader, SaysWhenARedirectLeftTheDownloadHost) {
    // A redirect notice as aria2c prints it, with its date, the colour codes around NOTICE and a
    // connection id before the target.
    const auto redirect = [](const std::string &to) {
        return "12/16 11:40:03 [\x1b[1;32mNOTICE\x1b[0m] CUID#7 - Redirecting to " + to + "\n";
    };
    StatusStream stream;
    // The parser is given the requested address and the download site, so it can compare each
    // redirect target with the site.
    Aria2Output output(stream, "http://127.0.0.1:8/x.xip", "http://127.0.0.1:8");
    // A target on the site's scheme, host and port leaves the note empty.
    output.output(redirect("http://127.0.0.1:8/signed/x.xip"));
    EXPECT_EQ(output.redirectNote(), "");
    output.output(redirect("https://cdn.example:4443/x.xip?sig=1"));
    EXPECT_EQ(output.redirectNote(),
              "redirected to https://cdn.example:4443, which was not sent the download cookie");
    // The note is added in parentheses to the error this line yields, so the row tells that the
    // refusal came from the other host.
    output.output("errorCode=22 The response status is not successful. status=403\n");
    EXPECT_EQ(stream.next(), D::Status(D::Error{"errorCode=22 The response status is not successful. "
                                                "status=403 (redirected to https://cdn.example:4443, "
                                                "which was not sent the download cookie)"}));
    output.output(redirect("http://127.0.0.1:9/back.xip"));
    EXPECT_EQ(output.redirectNote(), "");
}

// The cookie is the download host's alone: no subdomain, https only for an https site, this
// session only; a pasted line break or tab can start no line or field of its own.
TEST(AppleDownloader, TheCookieFileNamesTheDownloadHostOnly) {
    // The text is a Netscape cookie file: domain, subdomain flag, path, secure flag, expiry 0,
    // name and value, separated by tabs. The host is lowercased and its user part, port and IPv6
    // brackets are dropped. Tabs, carriage returns and line feeds are removed from the value, so "
    // a\tb\r\nX: 1\n" becomes " abX: 1". A site that cannot be parsed gives empty text.
    const std::string head = "# Netscape HTTP Cookie File\n";
    const struct {
        std::string cookie, site, file;
    } cases[] = {
        {"abc%3Bdef; x=1", "https://download.developer.apple.com",
         head + "download.developer.apple.com\tFALSE\t/\tTRUE\t0\tADCDownloadAuth\tabc%3Bdef; x=1\n"},
        {"", "http://127.0.0.1:8080", head + "127.0.0.1\tFALSE\t/\tFALSE\t0\tADCDownloadAuth\t\n"},
        {" a\tb\r\nX: 1\n", "HTTPS://Me@Download.Example:443/x",
         head + "download.example\tFALSE\t/\tTRUE\t0\tADCDownloadAuth\t abX: 1\n"},
        {"v", "http://[::1]:99", head + "::1\tFALSE\t/\tFALSE\t0\tADCDownloadAuth\tv\n"},
        {"v", "not an address", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cookieFileText(c.cookie, c.site), c.file) << c.site;
}

// The file is private while aria2c runs and gone afterwards; folders a killed process left are
// swept, those of running processes (this one's) are not.
TEST(AppleDownloader, TheCookieFileIsPrivateAndGoesWithItsDownload) {
    // CookieFile makes a folder under XDG_RUNTIME_DIR named by folderPrefix, a process id and a
    // suffix. Creating one removes folders whose process is not running and keeps those of running
    // ones.
    tw::testing::TempDir runtime;
    tw::testing::ScopedEnv where("XDG_RUNTIME_DIR", runtime.path().c_str());
    // 999999999 is above any process id Linux hands out, so this folder always counts as left by a
    // dead process.
    const auto left = runtime / (CookieFile::folderPrefix() + "999999999-abcdef");
    const auto mine = runtime / (CookieFile::folderPrefix() + std::to_string(::getpid()) + "-kept00");
    std::filesystem::create_directories(left);
    std::filesystem::create_directories(mine);
    {
        auto file = CookieFile::create("secret\n");
        ASSERT_TRUE(file) << file.error();
        const auto path = (*file)->path();
        EXPECT_EQ(tw::testing::TempDir::read(path), "secret\n");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The file is owner read and write only (0600) and its folder owner only (0700), checked
        // on the permission bits alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(path.parent_path().parent_path(), runtime.path());
        EXPECT_FALSE(std::filesystem::exists(left));
        EXPECT_TRUE(std::filesystem::exists(mine));
        // Destroying the CookieFile removes its whole folder, not just the file.
        file->reset();
        EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
    }
    // The runtime folder does not exist here, and create reports an error instead of making it.
    tw::testing::ScopedEnv nowhere("XDG_RUNTIME_DIR", (runtime / "missing").c_str());
    const auto refused = CookieFile::create("x");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("cannot make a private folder in"));
}

TEST(AppleDownloader, OnlyWebAddressesAreDownloaded) {
    for (const char *url :
         {"https://download.developer.apple.com/x.xip", "http://127.0.0.1:80/a", "HTTPS://h"})
        EXPECT_TRUE(isWebAddress(url)) << url;
    for (const char *url : {"", "--on-download-complete=/bin/sh", "file:///etc/passwd", "https://",
                            "https:///x", "ftp://h/x", "https://h/a b", "javascript:alert(1)"})
        EXPECT_FALSE(isWebAddress(url)) << url;
}

// onSite compares scheme, host and port with the site, ignoring case and treating 443 as https's
// default, and ignores a user part. A plain-http address, a longer host ending in the site's name,
// the site's name as a user part or path, and a backslash before "@" are all rejected.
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
}

// Statuses wait in the stream until taken. finish() runs the termination handlers once, however
// often it is called, and a yield after the end is dropped.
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
    // A handler added after the end runs during the call, so a late subscriber cannot miss the
    // end.
    stream.onTermination([&] { late = true; }); // already ended: runs at once
    EXPECT_TRUE(late);
}

// Whether the stop comes before or after the consumer starts waiting, next() returns nullopt and
// ends the stream, which runs its handlers.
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

// Draining hands on every status in order and adds the missing last word only to a download that
// ended without one and was not stopped.
TEST(StatusStream, DrainingEndsEveryUnstoppedDownloadInAFinalStatus) {
    // The status drainDownload adds for a download that ended without a final one.
    const D::Status endedWithout = D::Error{kEndedWithoutResult};
    struct Case {
        const char *name;
        std::vector<D::Status> sent; // then the stream ends
        bool noStream, stopped;
        std::vector<D::Status> drained;
    } cases[] = {
        {"downloaded",
         {D::Downloading{" x", 50}, D::Downloaded{"saved"}},
         false,
         false,
         {D::Downloading{" x", 50}, D::Downloaded{"saved"}}},
        {"unauthorized", {D::Unauthorized{}}, false, false, {D::Unauthorized{}}},
        {"ended early", {D::Downloading{" x", 50}}, false, false, {D::Downloading{" x", 50}, endedWithout}},
        {"no stream", {}, true, false, {endedWithout}},
        {"stopped", {}, false, true, {}},
    };
    for (const auto &c : cases) {
        // A null stream stands for a download that never started; it still drains to one final
        // status.
        auto stream = c.noStream ? nullptr : std::make_shared<StatusStream>();
        for (const auto &s : c.sent)
            stream->yield(s);
        if (stream)
            stream->finish();
        std::stop_source stop;
        if (c.stopped)
            stop.request_stop();
        std::vector<D::Status> drained;
        // Every sent status is passed on in order. endedWithout is added only when the last one
        // was not final, such as Downloading, or there was no stream, and nothing is added once a
        // stop was requested.
        drainDownload(stream, stop.get_token(), [&](const D::Status &s) { drained.push_back(s); });
        EXPECT_EQ(drained, c.drained) << c.name;
    }
}

// Whoever waits for a download's end finds its failure logged by then.
TEST(AppleDownloader, AFailedDownloadIsLoggedBeforeItsStreamEnds) {
    // endDownload puts the status on the stream, ends it and, for an Error or Unauthorized, logs
    // "download failed" with the address.
    struct Case {
        D::Status status;
        bool logged;
    };
    for (const Case &c : {Case{D::Error{"aria2c exited with 3"}, true}, Case{D::Unauthorized{}, true},
                          Case{D::Downloaded{"saved"}, false}}) {
        tw::testing::LogTail log;
        StatusStream stream;
        std::string atEnd;
        // The handler takes the log's text at the moment the stream ends, so finding the line
        // there proves it was logged before the end.
        stream.onTermination([&] { atEnd = log.text(); });
        endDownload(stream, c.status, "https://download.test/x.xip");
        EXPECT_TRUE(stream.ended());
        EXPECT_EQ(atEnd.find("download failed (https://download.test/x.xip)") != std::string::npos, c.logged)
            << D::text(c.status) << "\n"
            << atEnd;
        // The final status is still there for the reader after the stream has ended.
        EXPECT_EQ(stream.next(), c.status);
    }
}

} // namespace
