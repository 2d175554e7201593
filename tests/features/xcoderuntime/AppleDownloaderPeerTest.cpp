// The download engine driving the real aria2c against servers on 127.0.0.1: every download ends in
// a state its row shows, the cookie never stands in a command line, and no aria2c outlives its
// download or the application.
#include "features/xcoderuntime/AppleDownloader.h"
#include "features/xcoderuntime/LogTail.h"
#include "features/xcoderuntime/SimctlRuntime.h"
#include "features/xcoderuntime/TrickleServer.h"
#include "features/xcoderuntime/XcodeDownloadFeature.h"

#include "support/Process.h"
#include "testing/LocalServer.h"
#include "testing/Processes.h"
#include "testing/TempDir.h"
#include "testing/TestStore.h"
#include "testing/WaitFor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

using namespace tw::xcoderuntime;
using D = AppleDownloader;
using ::testing::HasSubstr;
using ::testing::Not;
using tw::testing::processesWith;
using tw::testing::waitFor;

namespace {

constexpr auto kGenerous = std::chrono::seconds(60);

// Every status until the stream ends.
std::vector<D::Status> drain(StatusStream &stream) {
    std::vector<D::Status> out;
    while (auto s = stream.next())
        out.push_back(*s);
    return out;
}

std::size_t count(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string environmentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The aria2c runs of one test: every one names the test's own downloads folder.
bool noAria2cLeft(const tw::testing::TempDir &downloads) {
    return waitFor([&] { return processesWith(downloads.path().string()).empty(); });
}

struct Fixture {
    tw::testing::TempDir downloads;
    tw::testing::LocalServer server;
    tw::testing::ScopedEnv site{kDownloadHostVariable, server.base().c_str()};
};

TEST(AppleDownloaderPeer, DownloadsWithEveryHeaderAndChecksTheFile) {
    Fixture f;
    const std::string body(300'000, 'z');
    f.server.route("/Developer_Tools/Xcode_15/Xcode_15.xip", 200, body);
    tw::testing::LogTail log;

    auto stream = D::download(f.server.url("/Developer_Tools/Xcode_15/Xcode_15.xip"), "abc%3Bdef; x=1",
                              f.downloads.path().string(), "12B887D4476063810082D116DD7C6C2DE9B00E28");
    const auto statuses = drain(*stream);
    const auto saved = (f.downloads.path() / "Xcode_15.xip").string();
    ASSERT_FALSE(statuses.empty());
    // The file has the SHA-1 the release names (in capitals here); while it is computed the
    // download reads as verifying, after every progress readout.
    EXPECT_EQ(statuses.back(), D::Status(D::Downloaded{saved}));
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], D::Status(D::Verifying{saved}));
    EXPECT_EQ(tw::testing::TempDir::read(saved), body);
    ASSERT_TRUE(stream->waitForProducer(kGenerous));

    const auto requests = f.server.requests();
    ASSERT_FALSE(requests.empty());
    auto headers = requests.front().headers;
    EXPECT_EQ(headers["Cookie"], "ADCDownloadAuth=abc%3Bdef; x=1;"); // aria2c ends the list with ";"
    EXPECT_EQ(headers["Host"], f.server.base().substr(std::string("http://").size()));
    EXPECT_EQ(headers["Accept-Language"], "en-us");
    EXPECT_EQ(headers["Upgrade-Insecure-Requests"], "1");
    EXPECT_THAT(headers["Accept"], HasSubstr("text/html"));
    EXPECT_THAT(headers["User-Agent"], HasSubstr("iPhone OS 10_1"));
    // The cookie is a secret: the log shows the command without it.
    EXPECT_THAT(log.text(), HasSubstr("Shell excute aria2c"));
    EXPECT_THAT(log.text(), Not(HasSubstr("abc%3Bdef")));
    EXPECT_THAT(log.text(), Not(HasSubstr("download failed")));
}

// Each way a download can fail, through the Xcode tab's feature as the user starts it: the row
// ends stopped with the reason in its text, the failure is logged once and no aria2c is left.
TEST(AppleDownloaderPeer, EveryFailureEndsTheRowWithItsReason) {
    Fixture f;
    tw::testing::TrickleServer cut(1'000'000, 64 * 1024, std::chrono::milliseconds(1), 500'000);
    tw::testing::TempDir empty;
    f.server.route("/forbidden.xip", 403, "no");
    f.server.route("/signin.xip", 302, "", {{"Location", "/unauthorized/"}});
    f.server.route("/unauthorized/", 200, "<html>sign in</html>");
    f.server.route("/page.xip", 200, "<html><h1>Sign in</h1></html>");
    const std::string site = f.server.base();
    struct Case {
        std::string url;
        std::string text; // the row's text; a prefix when it ends in "..."
        std::string checksum = "";
        const char *path = nullptr; // PATH for the run, when not the usual one
    } cases[] = {
        {f.server.url("/missing.xip"), "Error: errorCode=3 Resource not found"},
        {"http://127.0.0.1:1/refused.xip",
         "Error: errorCode=1 Failed to establish connection, cause: Connection refused"},
        {cut.url("/cut.xip"), "Error: errorCode=..."},
        {f.server.url("/forbidden.xip"),
         "Error: errorCode=22 The response status is not successful. status=403"},
        {f.server.url("/signin.xip"), "Unauthorized: Input your ADCDownloadAuth above."},
        {f.server.url("/page.xip"),
         "Error: The checksum does not match: expected SHA-1 c4d2fdb0c4d2fdb0c4d2fdb0c4d2fdb0c4d2fdb0, the "
         "file "
         "has ...",
         "c4d2fdb0c4d2fdb0c4d2fdb0c4d2fdb0c4d2fdb0"},
        {"https://evil.test/Xcode.xip",
         "Error: The address is not on " + site + ": https://evil.test/Xcode.xip"},
        {"--on-download-complete=/bin/sh", "Error: Not a web address: --on-download-complete=/bin/sh"},
        {"file:///etc/passwd", "Error: Not a web address: file:///etc/passwd"},
        {"", "Error: The download has no address."},
        {f.server.url("/missing.xip"), "Error: aria2c: command not found", "", empty.path().c_str()},
    };

    Aria2Downloader aria2c;
    tw::xcodedownload::Deps deps{nullptr, "", &aria2c, nullptr, f.downloads.path().string()};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        std::optional<tw::testing::ScopedEnv> path;
        if (c.path)
            path.emplace("PATH", c.path);
        tw::xcodedownload::XcodeInfo info;
        info.version = "15.0";
        info.build = "15A240d";
        info.downloadURL = c.url;
        info.checksum = c.checksum;
        tw::xcodedownload::State initial;
        initial.availableXcodes = {info};
        initial.ADCDownloadAuth = "secret-cookie";
        tw::testing::TestStore<tw::xcodedownload::State, tw::xcodedownload::Action> store(
            initial, [&](auto &s, const auto &a) { return tw::xcodedownload::reduce(s, a, deps); });
        tw::testing::LogTail log;

        store.send(tw::xcodedownload::act::Download{info});
        ASSERT_TRUE(waitFor(
            [&] {
                store.skipReceivedActions();
                return store.runtime()->runningJobs() == 0;
            },
            kGenerous));
        store.skipReceivedActions();
        store.finish();

        const auto row = store.state().availableXcodes.at(0);
        EXPECT_TRUE(std::holds_alternative<tw::xcodedownload::status::Stoped>(row.status));
        EXPECT_FALSE(store.state().downloading);
        const std::string text = D::text(row.downloaderStatus);
        if (c.text.size() > 3 && c.text.substr(c.text.size() - 3) == "...")
            EXPECT_THAT(text, ::testing::StartsWith(c.text.substr(0, c.text.size() - 3)));
        else
            EXPECT_EQ(text, c.text);
        EXPECT_EQ(count(log.text(), "download failed"), 1u) << log.text();
        EXPECT_TRUE(noAria2cLeft(f.downloads));
    }
    // The page served in place of the archive is kept aside, not under the archive's name.
    EXPECT_FALSE(std::filesystem::exists(f.downloads / "page.xip"));
    EXPECT_TRUE(std::filesystem::exists(f.downloads / "page.xip.unverified"));
}

// The download host redirects to another host (another loopback address, so another host for
// cookies): aria2c follows without the cookie, each host is asked with its own name, and the row
// says where the file came from; a refusal there says so too. The cookie's file is gone after.
TEST(AppleDownloaderPeer, TheCookieStaysOnTheDownloadHostWhateverTheRedirects) {
    Fixture f;
    tw::testing::LocalServer other("127.0.0.2");
    tw::testing::TempDir runtime;
    tw::testing::ScopedEnv cookies("XDG_RUNTIME_DIR", runtime.path().c_str());
    const std::string body(200'000, 'r');
    other.route("/mirror/Xcode_16.xip", 200, body);
    other.route("/mirror/refused.xip", 403, "no");
    f.server.route("/Developer_Tools/Xcode_16/Xcode_16.xip", 302, "",
                   {{"Location", other.url("/mirror/Xcode_16.xip")}});
    f.server.route("/Developer_Tools/refused.xip", 302, "", {{"Location", other.url("/mirror/refused.xip")}});
    f.server.route("/Developer_Tools/same/Xcode_16.xip", 302, "", {{"Location", "/signed/Xcode_16.xip"}});
    f.server.route("/signed/Xcode_16.xip", 200, body);
    const std::string note = "redirected to " + other.base() + ", which was not sent the download cookie";

    const auto statuses = drain(*D::download(f.server.url("/Developer_Tools/Xcode_16/Xcode_16.xip"),
                                             "tw-secret", f.downloads.path().string()));
    ASSERT_FALSE(statuses.empty());
    const auto saved = (f.downloads.path() / "Xcode_16.xip").string();
    EXPECT_EQ(statuses.back(), D::Status(D::Downloaded{saved, note}));
    EXPECT_EQ(D::text(statuses.back()), "Downloaded: " + saved + " (" + note + ")");
    EXPECT_EQ(tw::testing::TempDir::read(saved), body);

    const auto refused = drain(
        *D::download(f.server.url("/Developer_Tools/refused.xip"), "tw-secret", f.downloads.path().string()));
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(
        refused.back(),
        D::Status(D::Error{"errorCode=22 The response status is not successful. status=403 (" + note + ")"}));

    // Within the host the cookie goes along, and the row has nothing to add.
    std::filesystem::remove(saved);
    const auto same = drain(*D::download(f.server.url("/Developer_Tools/same/Xcode_16.xip"), "tw-secret",
                                         f.downloads.path().string()));
    ASSERT_FALSE(same.empty());
    EXPECT_EQ(same.back(), D::Status(D::Downloaded{saved}));

    const auto hostOf = [](const tw::testing::LocalServer &s) { return s.base().substr(7); };
    const auto header = [](const tw::testing::RecordedRequest &r, const std::string &name) {
        const auto it = r.headers.find(name);
        return it == r.headers.end() ? std::string("(none)") : it->second;
    };
    std::cout << "requests the download host saw:\n";
    for (const auto &r : f.server.requests()) {
        std::cout << "  " << r.path << " Host: " << header(r, "Host") << ", Cookie: " << header(r, "Cookie")
                  << "\n";
        EXPECT_EQ(header(r, "Host"), hostOf(f.server)) << r.path;
        EXPECT_EQ(header(r, "Cookie"), "ADCDownloadAuth=tw-secret;") << r.path;
    }
    std::cout << "requests the other host saw:\n";
    ASSERT_FALSE(other.requests().empty());
    for (const auto &r : other.requests()) {
        std::cout << "  " << r.path << " Host: " << header(r, "Host") << ", Cookie: " << header(r, "Cookie")
                  << "\n";
        EXPECT_EQ(header(r, "Host"), hostOf(other)) << r.path;
        EXPECT_EQ(header(r, "Cookie"), "(none)") << r.path;
    }
    EXPECT_TRUE(noAria2cLeft(f.downloads));
    EXPECT_TRUE(waitFor([&] { return std::filesystem::is_empty(runtime.path()); }));
}

TEST(AppleDownloaderPeer, TheCookieStandsInNoCommandLineAndCancelLeavesNoAria2c) {
    tw::testing::TempDir downloads;
    tw::testing::TrickleServer server;
    tw::testing::ScopedEnv site(kDownloadHostVariable, server.url("").c_str());
    const std::string cookie = "tw-secret-" + downloads.path().filename().string();
    auto stream = D::download(server.url("/Xcode_big.xip"), cookie, downloads.path().string());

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

    // While aria2c runs, no process of the machine shows the cookie in its arguments, and aria2c's
    // own environment does not hold it either.
    const auto running = processesWith(downloads.path().string());
    ASSERT_FALSE(running.empty());
    for (const auto &p : tw::testing::runningProcesses())
        EXPECT_THAT(p.commandLine, Not(HasSubstr(cookie))) << p.pid;
    for (pid_t pid : running)
        EXPECT_THAT(environmentOf(pid), Not(HasSubstr(cookie)));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(stream->next(stop.get_token()), std::nullopt);
    EXPECT_TRUE(stream->ended());
    EXPECT_TRUE(stream->waitForProducer(kGenerous)); // aria2c has exited
    EXPECT_TRUE(noAria2cLeft(downloads));
}

TEST(AppleDownloaderPeer, AnApplicationKilledDuringADownloadLeavesNoAria2c) {
    tw::testing::TempDir downloads;
    tw::testing::TrickleServer server;
    std::mutex mutex;
    std::string said;
    tw::ProcessOptions options;
    options.program = TW_DOWNLOAD_PROBE;
    options.arguments = {server.url("/Xcode_big.xip"), "cookie", downloads.path().string()};
    auto environment = tw::CommandEnvironment::current();
    environment[kDownloadHostVariable] = server.url("");
    options.environment = environment;
    options.onStdout = [&](std::string_view piece) {
        std::lock_guard lock(mutex);
        said.append(piece);
    };
    auto application = tw::Process::start(std::move(options));
    ASSERT_TRUE(application) << application.error().message;
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard lock(mutex);
            return said.find("downloading ") != std::string::npos || application->finished();
        },
        kGenerous));
    ASSERT_FALSE(processesWith(downloads.path().string()).empty());

    application->kill();
    ASSERT_TRUE(application->wait(kGenerous));
    EXPECT_TRUE(noAria2cLeft(downloads)) << "aria2c outlived the application";
    for (pid_t pid : processesWith(downloads.path().string()))
        ::kill(pid, SIGKILL);
}

// The application quits during a download (the probe quits as it does: every aria2c is let end by
// itself, then the process exits, and with it whatever it started): aria2c keeps its control file,
// and the next download of the file goes on from the bytes kept.
TEST(AppleDownloaderPeer, AQuitDuringADownloadLetsTheNextOneGoOnFromTheBytesKept) {
    tw::testing::TempDir downloads;
    constexpr std::size_t kSize = 20'000'000;
    tw::testing::TrickleServer server(kSize);
    server.serveRanges();
    tw::testing::ScopedEnv site(kDownloadHostVariable, server.url("").c_str());
    const std::string url = server.url("/Developer_Tools/Xcode_15/Xcode_15.xip");
    auto said = std::make_shared<std::string>();
    auto mutex = std::make_shared<std::mutex>();
    tw::ProcessOptions options;
    options.program = TW_DOWNLOAD_PROBE;
    options.arguments = {url, "cookie", downloads.path().string(), "quit"};
    auto environment = tw::CommandEnvironment::current();
    environment[kDownloadHostVariable] = server.url("");
    options.environment = environment;
    options.stdinMode = tw::StdinMode::pipe;
    options.onStdout = [said, mutex](std::string_view piece) {
        std::lock_guard lock(*mutex);
        said->append(piece);
    };
    auto application = tw::Process::start(std::move(options));
    ASSERT_TRUE(application) << application.error().message;
    // A few percent are on the disk.
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard lock(*mutex);
            int percent = -1;
            for (auto at = said->find("downloading "); at != std::string::npos;
                 at = said->find("downloading ", at + 1))
                percent = std::atoi(said->c_str() + at + 12);
            return percent >= 2 || application->finished();
        },
        kGenerous))
        << *said;

    application->closeStdin();
    const auto quit = application->wait(kGenerous);
    ASSERT_TRUE(quit);
    EXPECT_EQ(*quit, tw::ExitStatus{}) << "aria2c did not end within the quit";
    EXPECT_TRUE(noAria2cLeft(downloads));
    const auto archive = downloads / "Xcode_15.xip";
    EXPECT_TRUE(std::filesystem::exists(archive.string() + ".aria2")) << "aria2c kept no control file";

    server.setInterval(std::chrono::milliseconds::zero());
    const std::size_t before = server.rangesAsked().size();
    const auto statuses = drain(*D::download(url, "cookie", downloads.path().string()));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), D::Status(D::Downloaded{archive.string()}));
    const std::string range = server.firstRangeSince(before);
    std::cout << "the resumed download's first range: " << range << "\n";
    EXPECT_GT(tw::testing::TrickleServer::rangeStart(range).value_or(0), 0u) << "asked: " << range;
    const std::string file = tw::testing::TempDir::read(archive);
    ASSERT_EQ(file.size(), kSize);
    EXPECT_EQ(tw::testing::TrickleServer::bytesUnlikeTheBody(file), 0u);
}

} // namespace
