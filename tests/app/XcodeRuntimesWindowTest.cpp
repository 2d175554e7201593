// The "Xcode & Runtimes" window inside the whole application (offscreen): releases from a local
// feed, a download through the real aria2c that is followed and cancelled, the same state in the
// Home window, and the runtimes of a stand-in `xcrun`.
#include "app/Application.h"

#include "QtApp.h"
#include "Screenshot.h"
#include "features/xcoderuntime/AppleDownloader.h"
#include "features/xcoderuntime/TrickleServer.h"
#include "testing/LocalServer.h"
#include "testing/Processes.h"
#include "testing/StandInXcrun.h"
#include "testing/TempDir.h"
#include "ui/common/QtWindowOpener.h"
#include "ui/home/HomeView.h"
#include "ui/xcoderuntime/ADCDownloadAuthView.h"
#include "ui/xcoderuntime/Aria2StatusView.h"
#include "ui/xcoderuntime/RuntimeInstallerView.h"
#include "ui/xcoderuntime/XcodeDownloadView.h"
#include "ui/xcoderuntime/XcodeRuntimesView.h"
#include "ui/xcoderuntime/XcodeRuntimesViewSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace tw::app {
namespace {

std::string fixture(const std::string &name) {
    return testing::TempDir::read(std::string(TW_FIXTURES_DIR) + "/xcrun/" + name);
}

class XcodeRuntimesWindowTest : public ::testing::Test {
protected:
    XcodeRuntimesWindowTest() {
        testing::qtApp();
        // The release menu shows the feed's version and build together. The link is built from the
        // trickle server's URL.
        feed.route("/data.json", 200,
                   R"([{"version": {"number": "15.1", "build": "15C65", "release": {"release": true}},
                        "requires": "13.5", "checksums": {"sha1": "c4d2fdb"},
                        "links": {"download": {"url": ")" +
                       trickle.url("/Developer_Tools/Xcode_15.1/Xcode_15.1.xip") + R"("}}}])");
        // The server answers Range requests, which the resume test depends on.
        trickle.serveRanges();
        app = std::make_unique<Application>(Application::Options{settings, false});
        app->start();
    }
    ~XcodeRuntimesWindowTest() override {
        app.reset();
        QApplication::processEvents();
    }

    // This reference lives in the app's store and is only valid until `app` is reset.
    const xcodedownload::State &xcode() const { return app->runtime().state().xcodeRuntimes.xcodeDownload; }

    testing::TempDir dir, home, downloads;
    testing::LocalServer feed;
    // 20,000,000 bytes, so the 2% waited for below is at least 400,000 bytes on disk.
    static constexpr std::size_t kArchiveSize = 20'000'000;
    testing::TrickleServer trickle{kArchiveSize};
    testing::StandInXcrun xcrun{fixture("runtime-list.json"), fixture("runtime-match-list.json")};
    testing::ScopedEnv homeEnv{"HOME", home.path().c_str()};
    testing::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    testing::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    // The archive lands here, and this path is also how the download process is found later.
    testing::ScopedEnv downloadsEnv{"XDG_DOWNLOAD_DIR", downloads.path().c_str()};
    testing::ScopedEnv feedEnv{xcodedownload::kReleasesURLVariable, feed.base().c_str()};
    testing::ScopedEnv siteEnv{xcoderuntime::kDownloadHostVariable, trickle.url("").c_str()};
    testing::ScopedEnv noProxy{"no_proxy", "127.0.0.1"};
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::unique_ptr<Application> app;
};

TEST_F(XcodeRuntimesWindowTest, DownloadsAReleaseFollowsItAndCancelsIt) {
    app->windows().openWindow(menu::kXcodeRuntimeWindow);
    QWidget *window = app->windows().window(menu::kXcodeRuntimeWindow);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Xcode & Runtimes");
    auto *view = window->findChild<ui::XcodeRuntimesView *>();
    ASSERT_TRUE(view);

    // The feed's release is chosen, and the real aria2c is found.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->xcodeView()->releaseMenu()->count() == 1; }, 20000));
    EXPECT_EQ(view->xcodeView()->releaseMenu()->currentText(), "Xcode 15.1 (15C65)");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->aria2View()->readyLabel()->isVisible(); }, 20000));

    view->cookieView()->field()->setFocus();
    // The Xcode download keeps the text as typed. The runtime installer gets it percent-encoded,
    // with ';' turned into %3B.
    QTest::keyClicks(view->cookieView()->field(), "a;b");
    EXPECT_EQ(xcode().ADCDownloadAuth, "a;b");
    EXPECT_EQ(app->runtime().state().xcodeRuntimes.runtimeInstaller.install.ADCDownloadAuth, "a%3Bb");

    // The trickle server sends slowly, so the download is still running while the status is
    // checked.
    QTest::mouseClick(view->xcodeView()->downloadButton(), Qt::LeftButton);
    auto *status = view->xcodeView()->progress()->statusLabel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().startsWith("Downloading: "); }, 30000));
    EXPECT_TRUE(view->xcodeView()->cancelButton()->isVisible());
    testing::saveScreenshot(window, "xcode_runtimes_downloading");

    // Home shows the same download.
    app->windows().openWindow(home::kHomeWindow);
    auto *homeView = app->windows().window(home::kHomeWindow)->findChild<ui::HomeView *>();
    const auto &all = home::allFeatures();
    // The row is chosen the same way homeDetail does in the other test: by the feature's index in
    // allFeatures().
    homeView->sidebar()->setCurrentRow(
        static_cast<int>(std::find(all.begin(), all.end(), home::Feature::xcodeRuntime) - all.begin()));
    auto *inHome = qobject_cast<ui::XcodeRuntimesView *>(homeView->currentDetail());
    ASSERT_TRUE(inHome);
    // This is a different widget that reads the same store.
    EXPECT_NE(inHome, view);
    EXPECT_TRUE(inHome->xcodeView()->progress()->statusLabel()->text().startsWith("Downloading: "));
    EXPECT_EQ(inHome->cookieView()->field()->text(), "a;b");

    // Cancelling updates the state at once, so the next checks need no wait.
    QTest::mouseClick(view->xcodeView()->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(std::holds_alternative<xcodedownload::status::Stoped>(xcode().availableXcodes[0].status));
    EXPECT_FALSE(xcode().downloading);
    EXPECT_FALSE(view->xcodeView()->cancelButton()->isVisible());
    // aria2c has gone: the server saw it hang up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return trickle.closedByClient() >= 1; }, 30000));
    EXPECT_TRUE(status->text().startsWith("Downloading: ")); // the last progress stays
}

TEST_F(XcodeRuntimesWindowTest, TheRuntimeTabListsTheToolsRuntimes) {
    app->windows().openWindow(menu::kXcodeRuntimeWindow);
    auto *view = app->windows().window(menu::kXcodeRuntimeWindow)->findChild<ui::XcodeRuntimesView *>();
    ASSERT_TRUE(view);
    // Tab 1 is the runtime tab. Its installed rows come from the runtime-list fixture.
    view->tabs()->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->runtimeView()->installedRows().size() == 4; }, 20000));
    EXPECT_EQ(view->runtimeView()->installedRows()[0]->title(), "iOS 17.0 (21A328)");

    // Remote mode lists the rows taken from the match-list fixture.
    QTest::mouseClick(view->runtimeView()->remoteModeButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->runtimeView()->remoteRows().size() == 4; }, 20000));
    EXPECT_EQ(view->runtimeView()->remoteRows()[0]->title(), "macOS 23.2 ()");
    // New rows are shown and laid out by the event loop: the screenshot waits for that.
    auto *last = view->runtimeView()->remoteRows().back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return last->isVisible(); }, 20000));
    // Flushing the pending layout requests gives the last row its geometry, so a non-empty visible
    // region shows it lies inside the view.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_FALSE(last->visibleRegion().isEmpty());
    testing::saveScreenshot(app->windows().window(menu::kXcodeRuntimeWindow),
                            "xcode_runtimes_runtime_window");
}

// Quitting while a download runs: aria2c is let end by itself within the quit, so it writes down
// what it has, and a later download of the same file goes on from the bytes kept.
TEST_F(XcodeRuntimesWindowTest, QuittingDuringADownloadLetsTheNextOneGoOnFromWhereItWas) {
    app->windows().openWindow(menu::kXcodeRuntimeWindow);
    auto *view = app->windows().window(menu::kXcodeRuntimeWindow)->findChild<ui::XcodeRuntimesView *>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->xcodeView()->releaseMenu()->count() == 1; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->aria2View()->readyLabel()->isVisible(); }, 20000));
    QTest::keyClicks(view->cookieView()->field(), "a;b");
    QTest::mouseClick(view->xcodeView()->downloadButton(), Qt::LeftButton);
    // A few percent are on the disk.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // get_if yields null while the status is not Downloading, so the wait continues until
            // the download has progressed.
            const auto *progress = std::get_if<xcoderuntime::AppleDownloader::Downloading>(
                &xcode().availableXcodes[0].downloaderStatus);
            return progress && progress->percent >= 2;
        },
        60000));

    const auto asked = std::chrono::steady_clock::now();
    // Resetting the app is the quit. Its duration is printed, not checked.
    app.reset();
    const auto took = std::chrono::steady_clock::now() - asked;
    std::cout << "teardown during a download: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    // aria2c has ended by itself by the time the teardown is over, not with the process after it.
    EXPECT_TRUE(testing::processesWith(downloads.path().string()).empty()) << "aria2c outlived the teardown";
    EXPECT_TRUE(QTest::qWaitFor([&] { return trickle.closedByClient() >= 1; }, 30000));
    const auto archive = downloads / "Xcode_15.1.xip";
    // aria2c's control file is what lets a later run of the same download resume.
    EXPECT_TRUE(std::filesystem::exists(archive.string() + ".aria2")) << "aria2c kept no control file";

    // With no delay the resumed download finishes quickly.
    trickle.setInterval(std::chrono::milliseconds::zero());
    // Only ranges asked after this count belong to the resumed download.
    const std::size_t before = trickle.rangesAsked().size();
    // The downloader is called directly, without the app. next() yields statuses until it returns
    // an empty optional, and the last one is kept.
    auto stream = xcoderuntime::AppleDownloader::download(
        trickle.url("/Developer_Tools/Xcode_15.1/Xcode_15.1.xip"), "a;b", downloads.path().string());
    std::optional<xcoderuntime::AppleDownloader::Status> last;
    while (auto status = stream->next())
        last = status;
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, xcoderuntime::AppleDownloader::Status(
                         xcoderuntime::AppleDownloader::Downloaded{archive.string()}));
    const std::string range = trickle.firstRangeSince(before);
    std::cout << "the resumed download's first range: " << range << "\n";
    // A start above zero shows the download resumed. If no start can be read, value_or(0) makes
    // the check fail.
    EXPECT_GT(testing::TrickleServer::rangeStart(range).value_or(0), 0u) << "asked: " << range;
    // The parts kept and the parts fetched make the whole file.
    const std::string file = testing::TempDir::read(archive);
    ASSERT_EQ(file.size(), kArchiveSize);
    // Every byte must match the server's body, so the kept part and the fetched part join without
    // a gap or overlap.
    EXPECT_EQ(testing::TrickleServer::bytesUnlikeTheBody(file), 0u);
}

} // namespace
} // namespace tw::app
