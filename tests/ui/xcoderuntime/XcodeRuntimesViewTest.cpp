/*
 * Checks the release download, runtime installer, tool status and sign-in views: what each state
 * shows and which actions clicks and first showings send. Most tests build a state, construct a
 * view over a RecordingStore whose journal logs one "send <action>" line per action, show the
 * view, then render further states and compare journal entries or the typed actions. Showing a
 * view sends its fetch actions, some of them only after queued events run, so the processEvents
 * calls placed before checks decide what the journal holds. The release() and runtime() helpers
 * build rows, tail() cuts the journal after a mark, and expectShownAsItIs() counts labels that
 * show outside text literally.
 */
#include "ui/xcoderuntime/XcodeRuntimesView.h"

#include "QtApp.h"
#include "ToolViewTesting.h"
#include "ui/common/IndicatorView.h"
#include "ui/xcoderuntime/ADCDownloadAuthView.h"
#include "ui/xcoderuntime/Aria2StatusView.h"
#include "ui/xcoderuntime/RuntimeInstallerView.h"
#include "ui/xcoderuntime/XcodeDownloadView.h"
#include "ui/xcoderuntime/XcodeRuntimesViewSupport.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

namespace xr = xcoderuntimes;
namespace xd = xcodedownload;
namespace ri = runtimeinstaller;
using D = xcoderuntime::AppleDownloader;
using xcoderuntime::Platform;
using xcoderuntime::Runtime;
namespace st = xcoderuntime::status;
using ScreenStore = testing::RecordingStore<xr::State, xr::Action>;

// Records what is opened.
xd::XcodeInfo release(const std::string &version, const std::string &build) {
    // The version and build are pasted into the JSON unescaped, so they must not contain quotes.
    // Every other field is fixed, so each release carries the same requirement, checksum, two SDKs
    // and one compiler that later checks expect.
    auto rows = xd::parseXcodes(R"([{"version": {"number": ")" + version + R"(", "build": ")" + build +
                                R"("}, "requires": "13.5", "checksums": {"sha1": "c4d2fdb"},
        "sdks": {"iOS": [{"number": "17.0", "build": "21A326"}], "macOS": [{"number": "14.0", "build": "23A334"}]},
        "compilers": {"clang": [{"number": "15.0.0", "build": "clang-1500.0.40.1"}]}}])");
    // The feed holds one release, so front() is that row; value() is called without checking, so a
    // parse failure ends the test.
    return rows.value().front();
}

// Only platform, identifier, version and build are set; status, downloader status, size and last
// use keep their defaults unless a test sets them afterwards.
Runtime runtime(Platform platform, std::string id, std::string version, std::string build) {
    Runtime r;
    r.platform = platform;
    r.identifier = std::move(id);
    r.version = std::move(version);
    r.build = std::move(build);
    return r;
}

// Returns the entries from index `from` on. `from` is clamped to the size, so a mark past the end
// gives an empty list and never an iterator beyond end().
std::vector<std::string> tail(const testing::Journal &journal, std::size_t from) {
    auto all = journal.entries();
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
}

// The tool-status row over a recording store, not yet shown.
struct Aria2StatusViewTest : ::testing::Test {
    QApplication &app = testing::qtApp();
    testing::Journal journal;
    // Tests edit this copy and pass it to render() themselves; the recording store does not apply
    // the actions it receives to it.
    aria2status::State state;
    testing::RecordingStore<aria2status::State, aria2status::Action> store{state, journal};
    Aria2StatusView view{store.store()};
};

TEST_F(Aria2StatusViewTest, ShowsTheToolsStateAndOffersItsInstallation) {
    view.resize(600, 60);
    view.show(); // checks for the tool, once the showing is over
    // Nothing is sent while show() runs; the tool check arrives only once processEvents runs the
    // queued work.
    EXPECT_TRUE(journal.entries().empty());
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.installButton()->isVisible());
    EXPECT_FALSE(view.readyLabel()->isVisible());
    EXPECT_EQ(view.firstLabel()->text(), "**aria2c** first");
    EXPECT_EQ(view.noteLabel()->text(),
              "This will use **aria2c** to download file to the `~/Downloads` directory.");
    // Install sends its action after the Fetch from showing, and refresh sends Fetch again.
    QTest::mouseClick(view.installButton(), Qt::LeftButton);
    QTest::mouseClick(view.refreshButton(), Qt::LeftButton);
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{"send aria2status::act::Fetch", "send aria2status::act::Install",
                                        "send aria2status::act::Fetch"}));
    testing::screenshot(&view, "aria2_status_missing");

    // While installing, the busy indicator takes the install button's place.
    state.installing = true;
    view.render(state);
    EXPECT_TRUE(view.installIndicator()->indicator()->isVisible());
    EXPECT_FALSE(view.installButton()->isVisible());
    EXPECT_EQ(view.firstLabel()->text(), "**aria2c** Insalling");

    // The reset clears installing, so only installed decides what the row shows next.
    state = {};
    state.installed = true;
    view.render(state);
    EXPECT_TRUE(view.readyLabel()->isVisible());
    EXPECT_EQ(view.readyLabel()->text(), "**aria2c** Ready");
    EXPECT_FALSE(view.installButton()->isVisible());
    testing::screenshot(&view, "aria2_status_ready");
}

TEST_F(Aria2StatusViewTest, SheetsExplainAFailedInstallationAndCloseThroughTheStore) {
    view.show();
    QCoreApplication::processEvents();
    // Marks where the showing's Fetch ends, so only the sends of this test are compared.
    const auto before = journal.entries().size();

    state.showInstallBrew = true;
    view.render(state);
    ASSERT_NE(view.brewSheet(), nullptr);
    EXPECT_EQ(view.brewSheet()->size(), QSize(240, 160));
    auto buttons = view.brewSheet()->findChildren<QPushButton *>();
    ASSERT_EQ(buttons.size(), 2);
    // The first button sends the request to hide the sheet and then the page opening, and the view
    // drops its sheet at once, with no render in between.
    QTest::mouseClick(buttons[0], Qt::LeftButton); // "Install homebrew"
    EXPECT_EQ(view.brewSheet(), nullptr);

    state.showInstallBrew = false;
    state.showInstallAria2 = true;
    view.render(state);
    ASSERT_NE(view.aria2Sheet(), nullptr);
    testing::screenshot(view.aria2Sheet(), "aria2_install_sheet");
    QGuiApplication::clipboard()->setText("something else");
    buttons = view.aria2Sheet()->findChildren<QPushButton *>();
    ASSERT_EQ(buttons.size(), 2);
    // Copy replaces the clipboard text set just before with the install command and reports the
    // sheet, which is the third journal line below.
    QTest::mouseClick(buttons[0], Qt::LeftButton); // "Copy"
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "brew install aria2");

    // A sheet closed elsewhere goes without a report.
    state.showInstallAria2 = false;
    state.showInstallBrew = true;
    view.render(state);
    ASSERT_NE(view.brewSheet(), nullptr);
    // Closing the brew sheet through render sends nothing, which is why the journal ends with the
    // report from the Copy click.
    state.showInstallBrew = false;
    view.render(state);
    EXPECT_EQ(view.brewSheet(), nullptr);

    EXPECT_EQ(tail(journal, before), (std::vector<std::string>{"send aria2status::upd::ShowInstallBrew",
                                                               "send aria2status::act::OpenHomebrewPage",
                                                               "send aria2status::upd::ShowInstallAria2"}));
    // Index 0 is the showing's Fetch, so index 1 is the first sheet report; its value is false,
    // meaning the sheet asked to be hidden.
    EXPECT_FALSE(std::get<aria2status::upd::ShowInstallBrew>(store.actions()[1]).value);
}

TEST_F(Aria2StatusViewTest, WhereTheSystemHasItsOwnWayTheRowNamesIt) {
    view.resize(600, 60);
    view.show();
    QCoreApplication::processEvents();
    // A non-empty installCommand swaps the brew offer and the first-install line for an advice
    // line naming the command, plus a copy button.
    state.installCommand = "sudo apt install aria2";
    view.render(state);
    EXPECT_TRUE(view.adviceLabel()->isVisible());
    EXPECT_EQ(view.adviceLabel()->text(), "Install **aria2c** first: `sudo apt install aria2`");
    EXPECT_FALSE(view.installButton()->isVisible()); // no Homebrew installation on offer
    EXPECT_FALSE(view.firstLabel()->isVisible());
    EXPECT_TRUE(view.refreshButton()->isVisible());
    QGuiApplication::clipboard()->setText("something else");
    // The copy button puts exactly the command text on the clipboard, replacing what was there.
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sudo apt install aria2");
    testing::screenshot(&view, "aria2_status_advice");

    // installed wins over the advice: the ready label shows and the advice line hides.
    state.installed = true;
    view.render(state);
    EXPECT_FALSE(view.adviceLabel()->isVisible());
    EXPECT_TRUE(view.readyLabel()->isVisible());
}

TEST(ADCDownloadAuthView, SendsEveryEditAndOpensThePages) {
    testing::qtApp();
    // Over the real reducer, so that the field shows what the state holds after each edit.
    testing::TestScheduler scheduler;
    // The runtime runs effects on this pool and the test scheduler, so the reducer's replies are
    // recorded alongside the view's own sends.
    ThreadPool pool;
    std::vector<adcauth::Action> actions;
    // Every action passes through this reducer, so `actions` holds both what the view sends and
    // what the reducer's effects send back.
    auto runtime = tw::Runtime<adcauth::State, adcauth::Action>::make(
        adcauth::State{},
        [&](adcauth::State &state, const adcauth::Action &a) {
            actions.push_back(a);
            return adcauth::reduce(state, a, adcauth::Deps{});
        },
        scheduler, pool);
    ADCDownloadAuthView view(Store<adcauth::State, adcauth::Action>::root(runtime));
    view.show();
    EXPECT_EQ(view.label()->text(), "ADCDownloadAuth");
    EXPECT_EQ(view.field()->placeholderText(),
              "GoogleChrome -> Developer Tools -> Application -> Storage -> Cookies");
    // Each keystroke sends the field's whole text so far, and the expected list shows each edit
    // followed by its dlg reply before the next one.
    QTest::keyClicks(view.field(), "ab ");
    // The get button opens the download page and the help button the helper page; neither changes
    // the field.
    QTest::mouseClick(view.getButton(), Qt::LeftButton);
    QTest::mouseClick(view.helpButton(), Qt::LeftButton);
    using namespace adcauth;
    EXPECT_EQ(actions, (std::vector<Action>{upd::ADCDownloadAuth{"a"}, dlg::UpdatedADCDownloadAuth{"a"},
                                            upd::ADCDownloadAuth{"ab"}, dlg::UpdatedADCDownloadAuth{"ab"},
                                            upd::ADCDownloadAuth{"ab "}, dlg::UpdatedADCDownloadAuth{"ab "},
                                            act::OpenPage{Open::ADCDownloadPage},
                                            act::OpenPage{Open::ADCDownloadAuthHelper}}));
    EXPECT_EQ(view.field()->text(), "ab ");
    // A state produced elsewhere overwrites the field's text.
    view.render(State{"from elsewhere"});
    EXPECT_EQ(view.field()->text(), "from elsewhere");
    // Cancels the runtime's pending work before the view, the runtime, the pool and the scheduler
    // are destroyed.
    runtime->cancelAll();
}

// A view over a store that holds `state` and writes down what reaches it.
struct XcodeViewOver {
    // The members are declared journal, store, view so each is built before the one that uses it;
    // the constructor shows the view at 640 by 400, which sends its first Fetch.
    testing::Journal journal;
    testing::RecordingStore<xd::State, xd::Action> store;
    XcodeDownloadView view;
    explicit XcodeViewOver(const xd::State &state) : store(state, journal), view(store.store()) {
        view.resize(640, 400);
        view.show();
    }
};

TEST(XcodeDownloadView, WithoutReleasesALineSaysWhyAndTryAgainFetches) {
    testing::qtApp();
    // The constructor already showed the view, so its Fetch is the one journal line checked below.
    XcodeViewOver v(xd::State{});
    EXPECT_FALSE(v.view.releaseMenu()->isVisible());
    EXPECT_FALSE(v.view.releaseNotesButton()->isVisible());
    EXPECT_FALSE(v.view.downloadButton()->isVisible()); // no lone button that does nothing
    EXPECT_FALSE(v.view.detailsView()->isVisible());
    EXPECT_FALSE(v.view.progressView()->isVisible());
    EXPECT_TRUE(v.view.listNote()->isVisible());
    EXPECT_EQ(v.journal.entries(), (std::vector<std::string>{"send xcodedownload::act::Fetch"}));

    xd::State s;
    s.fetching = true;
    // While fetching, a 20 by 20 indicator and a loading note show, with no retry button.
    v.view.render(s);
    EXPECT_TRUE(v.view.downloadIndicator()->indicator()->isVisible());
    EXPECT_EQ(v.view.downloadIndicator()->indicator()->size(), QSize(20, 20));
    EXPECT_EQ(v.view.listNote()->text(), "Loading the Xcode releases...");
    EXPECT_FALSE(v.view.retryButton()->isVisible());

    // A fetch that brought nothing back is told, and can be tried again.
    v.view.render(xd::State{});
    // An empty state that is not fetching means the fetch came back with no releases, so the note
    // changes and retry appears.
    EXPECT_TRUE(v.view.listNote()->text().startsWith("No Xcode releases could be loaded"));
    ASSERT_TRUE(v.view.retryButton()->isVisible());
    // Retry sends a second Fetch; nothing else is sent by the empty view.
    QTest::mouseClick(v.view.retryButton(), Qt::LeftButton);
    EXPECT_EQ(v.journal.entries(),
              (std::vector<std::string>{"send xcodedownload::act::Fetch", "send xcodedownload::act::Fetch"}));
}

TEST(XcodeDownloadView, AFailedFetchSaysWhyInPlaceOfTheMenu) {
    testing::qtApp();
    xd::State s;
    // The error text is shown after a fixed prefix and gets a closing period.
    s.fetchError = "the release list is larger than 8 MB";
    XcodeViewOver v(s);
    EXPECT_TRUE(v.view.fetchErrorLabel()->isVisible());
    EXPECT_EQ(v.view.fetchErrorLabel()->text(),
              "The list of Xcode releases could not be fetched: the release list is larger than 8 MB.");
    s.fetching = true; // fetching again: the old reason goes
    v.view.render(s);
    EXPECT_FALSE(v.view.fetchErrorLabel()->isVisible());
}

TEST(XcodeDownloadView, ShowsTheSelectedReleaseAndStartsItsDownload) {
    testing::qtApp();
    // Two releases with the first one selected.
    const auto a = release("15.0 RC1", "15A240d"), b = release("15.1", "15C65");
    xd::State s;
    s.availableXcodes = {a, b};
    s.selected = a;
    XcodeViewOver v(s);
    // Menu items read "Xcode <version> (<build>)" in feed order, and the selected release decides
    // the current index.
    ASSERT_EQ(v.view.releaseMenu()->count(), 2);
    EXPECT_EQ(v.view.releaseMenu()->itemText(0), "Xcode 15.0 RC1 (15A240d)");
    EXPECT_EQ(v.view.releaseMenu()->currentIndex(), 0);
    EXPECT_TRUE(v.view.releaseNotesButton()->isVisible());
    // Only the SDKs and compilers the feed names have rows.
    EXPECT_EQ(v.view.details(), (QStringList{"Requires", "MacOS: 13.5", "Checksums", "SHA1: c4d2fdb", "SDKs",
                                             "iOS: 17.0 (21A326)", "macOS: 14.0 (23A334)", "Compilers",
                                             "clang: 15.0.0 (clang-1500.0.40.1)"}));
    EXPECT_FALSE(v.view.progress()->statusLabel()->isVisible()); // Unknown: no line
    EXPECT_FALSE(v.view.progress()->bar()->isVisible());         // Stoped: no bar
    EXPECT_FALSE(v.view.cancelButton()->isVisible());
    EXPECT_FALSE(v.view.revealButton()->isVisible());
    testing::screenshot(&v.view, "xcode_download_loaded");

    // Download sends the release that is selected, a. activated(1) is emitted directly, as a pick
    // from the menu would be, and sends Selected with b; no render follows, so the view still
    // holds a when Release Notes is clicked.
    QTest::mouseClick(v.view.downloadButton(), Qt::LeftButton);
    v.view.releaseMenu()->activated(1);
    QTest::mouseClick(v.view.releaseNotesButton(), Qt::LeftButton);
    EXPECT_EQ(v.journal.entries(),
              (std::vector<std::string>{"send xcodedownload::act::Fetch", "send xcodedownload::act::Download",
                                        "send xcodedownload::upd::Selected",
                                        "send xcodedownload::act::OpenReleaseNotes"}));
    // Index 0 is the showing's Fetch, so indexes 1 and 2 are the download and the menu pick.
    EXPECT_EQ(std::get<xd::act::Download>(v.store.actions()[1]).info, a);
    EXPECT_EQ(std::get<xd::upd::Selected>(v.store.actions()[2]).info, b);

    // Failed, refused or otherwise: the text, the bar unless the row is stopped, no button.
    for (const xd::Status &status :
         {xd::Status(st::Error{"x"}), xd::Status(st::Installed{}), xd::Status(st::Stoped{})}) {
        // s.selected is changed in place; the view sees the change only through the render that
        // follows.
        s.selected->status = status;
        s.selected->downloaderStatus = D::Unauthorized{};
        v.view.render(s);
        EXPECT_EQ(v.view.progress()->statusLabel()->text(),
                  "Unauthorized: Input your ADCDownloadAuth above.");
        EXPECT_EQ(v.view.progress()->bar()->isVisible(), !std::holds_alternative<st::Stoped>(status));
        EXPECT_EQ(v.view.progress()->bar()->value(), 0);
        EXPECT_FALSE(v.view.cancelButton()->isVisible() || v.view.revealButton()->isVisible());
    }
}

TEST(XcodeDownloadView, ARunningDownloadCanBeCancelledAndAFinishedOneRevealed) {
    testing::qtApp();
    xd::State s;
    s.availableXcodes = {release("15.0", "15A240")};
    s.selected = s.availableXcodes[0];
    s.downloading = true;
    s.selected->status = st::Downloading{};
    // The downloader text carries its own leading space, so the status line shows two spaces after
    // "Downloading:"; 37 is the percent the bar takes.
    s.selected->downloaderStatus = D::Downloading{" 12MiB/33MiB(37%) CN:1 DL:1MiB ETA:9s", 37};
    {
        // At 37 percent: the engine's text, a dimmed bar, the cancel button in place of download.
        XcodeViewOver v(s);
        EXPECT_TRUE(v.view.downloadIndicator()->indicator()->isVisible());
        EXPECT_EQ(v.view.progress()->statusLabel()->text(),
                  "Downloading:  12MiB/33MiB(37%) CN:1 DL:1MiB ETA:9s");
        EXPECT_EQ(v.view.progress()->bar()->value(), 37);
        EXPECT_FALSE(v.view.progress()->bar()->isEnabled());
        EXPECT_TRUE(v.view.cancelButton()->isVisible());
        EXPECT_FALSE(v.view.revealButton()->isVisible());
        testing::screenshot(&v.view, "xcode_download_running");
        QTest::mouseClick(v.view.cancelButton(), Qt::LeftButton);
        // Cancel carries the selected release; index 0 is the Fetch sent when the view was shown.
        EXPECT_EQ(v.store.actions()[1], xd::Action(xd::act::Cancel{*s.selected}));
    }
    {
        // The transfer is over and the archive's checksum is computed: the view says so, with a
        // full bar and nothing left to cancel.
        s.selected->downloaderStatus = D::Verifying{"/home/me/Downloads/Xcode_15.xip"};
        XcodeViewOver v(s);
        EXPECT_EQ(v.view.progress()->statusLabel()->text(), "Verifying: /home/me/Downloads/Xcode_15.xip");
        // Verifying fills the bar to 100 although the downloader gave no percent.
        EXPECT_EQ(v.view.progress()->bar()->value(), 100);
        EXPECT_FALSE(v.view.cancelButton()->isVisible());
        EXPECT_FALSE(v.view.revealButton()->isVisible());
        testing::screenshot(&v.view, "xcode_download_verifying");
    }
    s.downloading = false;
    s.selected->status = st::Downloaded{"/home/me/Downloads/Xcode_15.xip"};
    s.selected->downloaderStatus = D::Downloaded{"/home/me/Downloads/Xcode_15.xip"};
    // A downloaded release enables the bar and offers reveal, which sends OpenFinder with the
    // file's path.
    XcodeViewOver v(s);
    EXPECT_EQ(v.view.progress()->statusLabel()->text(), "Downloaded: /home/me/Downloads/Xcode_15.xip");
    EXPECT_EQ(v.view.progress()->bar()->value(), 100);
    EXPECT_TRUE(v.view.progress()->bar()->isEnabled());
    EXPECT_FALSE(v.view.cancelButton()->isVisible());
    EXPECT_TRUE(v.view.revealButton()->isVisible());
    QTest::mouseClick(v.view.revealButton(), Qt::LeftButton);
    EXPECT_EQ(v.store.actions().back(), xd::Action(xd::act::OpenFinder{"/home/me/Downloads/Xcode_15.xip"}));
}

TEST(RuntimeInstallerView, LocalPanel) {
    testing::qtApp();
    testing::Journal journal;
    ScreenStore store(xr::State{}, journal);
    RuntimeInstallerView view(store.store());
    view.resize(640, 400);
    view.show();
    // A fresh screen state starts in local mode with no file: hint and choose button shown,
    // install disabled.
    EXPECT_TRUE(view.localModeButton()->isChecked());
    EXPECT_TRUE(view.hintLabel()->isVisible());
    EXPECT_EQ(view.hintLabel()->text(), "Select a local runtime file to install");
    EXPECT_TRUE(view.chooseButton()->isVisible());
    EXPECT_FALSE(view.installButton()->isEnabled());
    // Choose only sends OpenLocalFile; the chosen path reaches the view through the render below.
    QTest::mouseClick(view.chooseButton(), Qt::LeftButton);

    xr::State s;
    s.runtimeInstaller.install.localPath = "/images/iOS 17.dmg";
    // The view renders only the runtimeInstaller part of the screen state.
    view.render(s.runtimeInstaller);
    EXPECT_FALSE(view.chooseButton()->isVisible());
    EXPECT_FALSE(view.hintLabel()->isVisible());
    EXPECT_EQ(view.pathLabel()->text(), "/images/iOS 17.dmg");
    EXPECT_TRUE(view.clearButton()->isVisible());
    EXPECT_TRUE(view.installButton()->isEnabled());
    testing::screenshot(&view, "runtime_local_chosen");
    // Install sends InstallChosen with the shown path, and clear sends LocalFilePath.
    QTest::mouseClick(view.installButton(), Qt::LeftButton);
    QTest::mouseClick(view.clearButton(), Qt::LeftButton);

    s.runtimeInstaller.installing = true;
    view.render(s.runtimeInstaller);
    EXPECT_TRUE(view.installIndicator()->indicator()->isVisible());

    // After a failed add: the tool's error in place of the hint.
    s = {};
    // Resetting s drops the path and the installing flag, so the choose button comes back together
    // with the error.
    s.runtimeInstaller.install.localInstallError =
        "An error was encountered processing the command (code=401)";
    view.render(s.runtimeInstaller);
    EXPECT_TRUE(view.localErrorLabel()->isVisible());
    EXPECT_FALSE(view.hintLabel()->isVisible());
    EXPECT_TRUE(view.chooseButton()->isVisible());
    testing::screenshot(&view, "runtime_local_failed");

    // FetchRuntimes comes from showing the view; the other three come from the clicks above, in
    // click order.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"send runtimeinstaller::act::FetchRuntimes",
                                                           "send runtimeinstaller::act::OpenLocalFile",
                                                           "send runtimeinstaller::act::InstallChosen",
                                                           "send runtimeinstaller::upd::LocalFilePath"}));
    // store.actions() holds screen actions, so the installer action is unwrapped with a second
    // std::get; index 2 is the install click.
    EXPECT_EQ(std::get<ri::act::InstallChosen>(std::get<ri::Action>(store.actions()[2])).path,
              "/images/iOS 17.dmg");
}

TEST(RuntimeInstallerView, RemotePanelAndInstalledList) {
    testing::qtApp();
    testing::Journal journal;
    xr::State s;
    s.runtimeInstaller.install.model = ri::Mode::remote;
    {
        // Nothing to download: only the note.
        ScreenStore store(s, journal);
        // With no matching runtimes only the note shows; the tool row and the cookie field stay
        // hidden. This view writes into the shared journal as well, which is why the later
        // comparison starts from a mark.
        RuntimeInstallerView view(store.store());
        view.show();
        EXPECT_TRUE(view.emptyLabel()->isVisible());
        EXPECT_EQ(view.emptyLabel()->text(), "Install Xcode first");
        EXPECT_FALSE(view.aria2View()->isVisible());
        EXPECT_FALSE(view.cookieView()->isVisible());
    }

    // Three offered runtimes, one in each state: idle, downloading at 42 percent and installing.
    auto idle = runtime(Platform::iOS, "iphoneos17.2", "17.2", "21C62");
    auto running = runtime(Platform::tvOS, "appletvos17.2", "17.2", "21K364");
    running.status = st::Downloading{};
    running.downloaderStatus = D::Downloading{" 1GiB/3GiB(42%) CN:16 DL:9MiB ETA:4m", 42};
    auto adding = runtime(Platform::visionOS, "xros1.0", "1.0", "21N301");
    adding.status = st::Installing{};
    adding.downloaderStatus = D::Installing{"/home/me/Downloads/visionOS_1.0_Simulator_Runtime.dmg"};
    s.runtimeInstaller.install.matchRuntimes = {idle, running, adding};
    auto installed = runtime(Platform::watchOS, "0B9F2D64", "10.0", "21R355");
    // 3,592,812,544 bytes is shown as "3.59 GB": divided by 10^9 and cut to two decimals.
    installed.size = 3'592'812'544;
    installed.lastUseAt = "2024-02-11T17:42:08Z";
    s.runtimeInstaller.installed = {installed};
    ScreenStore store(s, journal);
    RuntimeInstallerView view(store.store());
    view.resize(700, 520);
    view.show();
    QCoreApplication::processEvents();

    EXPECT_FALSE(view.emptyLabel()->isVisible());
    EXPECT_TRUE(view.aria2View()->isVisible());
    EXPECT_TRUE(view.cookieView()->isVisible());
    auto rows = view.remoteRows();
    ASSERT_EQ(rows.size(), 3u);
    // Dividers sit only between rows, so three rows give two.
    EXPECT_EQ(view.remoteDividers(), 2); // none below the last
    EXPECT_EQ(rows[0]->title(), "iOS 17.2 (21C62)");
    EXPECT_FALSE(rows[0]->progress()->statusLabel()->isVisible());
    EXPECT_EQ(rows[0]->progress()->bar()->value(), 0);
    EXPECT_TRUE(rows[0]->downloadButton()->isVisible());
    EXPECT_EQ(rows[1]->progress()->statusLabel()->text(),
              "Downloading:  1GiB/3GiB(42%) CN:16 DL:9MiB ETA:4m");
    EXPECT_EQ(rows[1]->progress()->bar()->value(), 42);
    EXPECT_TRUE(rows[1]->cancelButton()->isVisible());
    EXPECT_FALSE(rows[1]->downloadButton()->isVisible());
    EXPECT_EQ(rows[2]->progress()->statusLabel()->text(),
              "Installing: /home/me/Downloads/visionOS_1.0_Simulator_Runtime.dmg");
    EXPECT_EQ(rows[2]->progress()->bar()->value(), 0);
    // An installing row shows a 20 by 20 busy indicator and offers neither download nor cancel.
    EXPECT_TRUE(rows[2]->busy()->isVisible());
    EXPECT_EQ(rows[2]->busy()->indicator()->size(), QSize(20, 20));
    EXPECT_FALSE(rows[2]->downloadButton()->isVisible() || rows[2]->cancelButton()->isVisible());

    auto list = view.installedRows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->title(), "watchOS 10.0 (21R355)");
    // Size, last use and identifier, joined by two spaces.
    EXPECT_EQ(list[0]->facts(), "3.59 GB  2024-02-11T17:42:08Z  0B9F2D64");
    EXPECT_FALSE(view.deleteErrorLabel()->isVisible());
    testing::screenshot(&view, "runtime_remote");

    const auto before = journal.entries().size();
    // Showing the remote panel shows its tool row, so the row's queued check is the last send so
    // far.
    EXPECT_EQ(journal.entries().back(), "send aria2status::act::Fetch"); // the tool row was shown
    QTest::mouseClick(rows[0]->downloadButton(), Qt::LeftButton);
    QTest::mouseClick(rows[1]->cancelButton(), Qt::LeftButton);
    QTest::mouseClick(list[0]->deleteButton(), Qt::LeftButton);
    QTest::mouseClick(view.localModeButton(), Qt::LeftButton);
    EXPECT_EQ(tail(journal, before), (std::vector<std::string>{"send runtimeinstaller::act::InstallRemote",
                                                               "send runtimeinstaller::act::CancelRemote",
                                                               "send runtimeinstaller::upd::Uninstall",
                                                               "send runtimeinstaller::upd::Mode"}));
    const auto &actions = store.actions();
    // The four clicks are the last four actions, so size() - 4 is the download of the idle row and
    // size() - 2 the uninstall.
    EXPECT_EQ(std::get<ri::act::InstallRemote>(std::get<ri::Action>(actions[actions.size() - 4])).runtime,
              idle);
    EXPECT_EQ(std::get<ri::upd::Uninstall>(std::get<ri::Action>(actions[actions.size() - 2])).runtime,
              installed);

    // A refused delete says so under the list.
    s.runtimeInstaller.deleteError = "watchOS 10.0 (21R355): No runtime matching";
    // A second store and view built over the state holding deleteError; both share the journal.
    ScreenStore refused(s, journal);
    RuntimeInstallerView refusedView(refused.store());
    refusedView.show();
    EXPECT_TRUE(refusedView.deleteErrorLabel()->isVisible());
    EXPECT_EQ(refusedView.deleteErrorLabel()->text(),
              "The runtime could not be deleted: watchOS 10.0 (21R355): No runtime matching");
}

// Every label of `view` that shows `markup` shows it as it is.
int expectShownAsItIs(QWidget *view, const std::string &markup) {
    // Counts the labels whose text contains the markup, and expects each one to use plain text
    // format so that tags show as characters. Callers compare the count so that a label which lost
    // the text or was left out fails the test.
    int shown = 0;
    for (auto *label : view->findChildren<QLabel *>()) {
        if (!label->text().contains(QString::fromStdString(markup)))
            continue;
        ++shown;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    return shown;
}

TEST(XcodeRuntimesViews, TextFromOutsideIsShownAsItIs) {
    testing::qtApp();
    const std::string markup = R"(<h1>Big</h1><a href="https://evil.test">link</a>)";
    // The release feed's fields and an error line built from aria2c's output.
    auto a = release("15.0", "15A240d");
    a.requires_ = markup;
    a.checksum = markup;
    a.sdks[0].version = markup;
    // The error line from the downloader carries the markup after its code.
    a.downloaderStatus = D::Error{"errorCode=3 " + markup};
    xd::State xs;
    xs.availableXcodes = {a};
    xs.selected = a;
    XcodeViewOver v(xs);
    // Four labels hold the markup: requirement, checksum, SDK row and status line.
    EXPECT_EQ(expectShownAsItIs(&v.view, markup), 4);
    // The status line keeps the error text whole after its prefix.
    EXPECT_EQ(v.view.progress()->statusLabel()->text().toStdString(), "Error: errorCode=3 " + markup);
    testing::screenshot(&v.view, "xcode_download_markup");

    // What `xcrun` printed, a failed add and a download's error.
    testing::Journal journal;
    xr::State s;
    s.runtimeInstaller.install.model = ri::Mode::remote;
    auto offered = runtime(Platform::iOS, "iphoneos17.2", markup, "21C62");
    // The download error of the offered row carries the markup as well, after a plain prefix.
    offered.downloaderStatus = D::Error{"The address is not on https://h: " + markup};
    s.runtimeInstaller.install.matchRuntimes = {offered};
    s.runtimeInstaller.install.localInstallError = markup;
    auto installed = runtime(Platform::watchOS, markup, "10.0", "21R355");
    installed.lastUseAt = markup;
    s.runtimeInstaller.installed = {installed};
    ScreenStore store(s, journal);
    RuntimeInstallerView view(store.store());
    view.resize(700, 520);
    view.show();
    QCoreApplication::processEvents();
    // The remote row's title and text, the error (in both panels), the installed row's two facts.
    EXPECT_EQ(expectShownAsItIs(&view, markup), 6);
    testing::screenshot(&view, "runtime_markup");
}

TEST(RuntimeInstallerView, LongListsScrollWithEveryRowWhole) {
    testing::qtApp();
    testing::Journal journal;
    xr::State s;
    s.runtimeInstaller.install.model = ri::Mode::remote;
    // Twelve offered and sixteen installed runtimes, more than a 500 pixel high page can hold.
    for (int i = 0; i < 12; ++i)
        s.runtimeInstaller.install.matchRuntimes.push_back(
            runtime(Platform::iOS, "iphoneos17." + std::to_string(i), "17." + std::to_string(i),
                    "21C6" + std::to_string(i)));
    for (int i = 0; i < 16; ++i) {
        auto r = runtime(Platform::watchOS, "ID-" + std::to_string(i), "10." + std::to_string(i),
                         "21R3" + std::to_string(i));
        r.size = 3'592'812'544;
        r.lastUseAt = "2024-02-11T17:42:08Z";
        s.runtimeInstaller.installed.push_back(r);
    }
    ScreenStore store(s, journal);
    RuntimeInstallerView view(store.store());
    view.resize(640, 500);
    view.show();
    QCoreApplication::processEvents();

    // The page has a range to scroll through.
    EXPECT_GT(view.page()->verticalScrollBar()->maximum(), 0);
    // Rows keep their natural height and never overlap.
    auto expectStacked = [](const auto &rows, auto height) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]->height(), height(rows[i])) << i;
            if (i > 0)
                EXPECT_GE(rows[i]->mapTo(rows[0]->window(), QPoint(0, 0)).y(),
                          rows[i - 1]->mapTo(rows[0]->window(), QPoint(0, rows[i - 1]->height())).y())
                    << i;
        }
    };
    const auto remote = view.remoteRows();
    ASSERT_EQ(remote.size(), 12u);
    // Offered rows keep a fixed height of 30, and installed rows their size hint.
    expectStacked(remote, [](QWidget *) { return 30; });
    const auto installed = view.installedRows();
    ASSERT_EQ(installed.size(), 16u);
    expectStacked(installed, [](QWidget *row) { return row->sizeHint().height(); });

    // The last runtime can be scrolled to.
    EXPECT_TRUE(installed.back()->visibleRegion().isEmpty());
    view.page()->ensureWidgetVisible(installed.back());
    QCoreApplication::processEvents();
    EXPECT_FALSE(installed.back()->visibleRegion().isEmpty());
    testing::screenshot(&view, "runtime_long_lists");
}

TEST(XcodeDownloadView, AReleaseMenuTallerThanTheScreenScrolls) {
    testing::qtApp();
    xd::State s;
    // 199 numbered releases plus one with the longest name make 200 menu items.
    for (int i = 0; i < 199; ++i)
        s.availableXcodes.push_back(release("15." + std::to_string(i), "15A" + std::to_string(i)));
    s.availableXcodes.push_back(release("16.0 Beta10", "16A5230g"));
    s.selected = s.availableXcodes.front();
    XcodeViewOver v(s);
    ASSERT_EQ(v.view.releaseMenu()->count(), 200);
    // Wide enough for its longest name at the desktop's font.
    EXPECT_GE(v.view.releaseMenu()->width(),
              v.view.releaseMenu()->fontMetrics().horizontalAdvance("Xcode 16.0 Beta10 (16A5230g)") + 16);
    // The popup is opened so its window can be measured against the screen's available height and
    // shown to scroll.
    v.view.releaseMenu()->showPopup();
    QCoreApplication::processEvents();
    auto *list = v.view.releaseMenu()->view();
    EXPECT_LE(list->window()->height(), v.view.screen()->availableGeometry().height());
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
    // Closes the popup again so that no open window is left behind.
    v.view.releaseMenu()->hidePopup();
}

TEST(XcodeRuntimesView, TwoTabsAndWhatShowingThemStarts) {
    testing::qtApp();
    testing::Journal journal;
    ScreenStore store(xr::State{}, journal);
    XcodeRuntimesView view(store.store());
    // The screen keeps a minimum of 640 by 500 and holds two tabs.
    EXPECT_EQ(view.minimumSize(), QSize(640, 500));
    ASSERT_EQ(view.tabs()->count(), 2);
    EXPECT_EQ(view.tabs()->tabText(0), "Xcode");
    EXPECT_EQ(view.tabs()->tabText(1), "Runtime");
    view.resize(640, 500);
    view.show();
    testing::screenshot(&view, "xcode_runtimes"); // runs the queued tool check too
    view.tabs()->setCurrentIndex(1);
    testing::screenshot(&view, "xcode_runtimes_runtime_tab");
    view.tabs()->setCurrentIndex(0); // the Xcode tab's parts look again

    // Expected order: the download tab's Fetch, ScreenShown, the tool check, FetchRuntimes when
    // the runtime tab shows, then Fetch and the tool check again when the first tab shows again.
    QCoreApplication::processEvents();
    EXPECT_EQ(
        journal.entries(),
        (std::vector<std::string>{"send xcodedownload::act::Fetch", "send xcoderuntimes::act::ScreenShown",
                                  "send aria2status::act::Fetch", "send runtimeinstaller::act::FetchRuntimes",
                                  "send xcodedownload::act::Fetch", "send aria2status::act::Fetch"}));
}

} // namespace
} // namespace tw::ui
