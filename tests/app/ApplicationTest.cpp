// The whole application in one process (offscreen): start-up, every menu entry, feedback.
#include "app/Application.h"

#include "QtApp.h"
#include "StandIn.h"
#include "accessibility/GeometryUtils.h"
#include "accessibility/XcodeModel.h"
#include "accessibility/XcodeQueries.h"
#include "features/feedback/FeedbackFeature.h"
#include "features/icon/IconFollower.h"
#include "features/shared/ClientSettings.h"
#include "features/shared/ShortcutName.h"
#include "platform_qt/GlobalShortcuts.h"
#include "platform_qt/QtScreens.h"
#include "support/AppInfo.h"
#include "support/Logger.h"
#include "support/UserDefaultsClient.h"
#include "testing/LocalServer.h"
#include "testing/TempDir.h"
#include "ui/app/AboutWindow.h"
#include "ui/common/HandOverNotice.h"
#include "ui/common/QtWindowOpener.h"
#include "ui/cursor/CursorCommandView.h"
#include "ui/cursor/CursorWindow.h"
#include "ui/home/HomeView.h"
#include "ui/icon/TarnwickIconWindow.h"
#include "ui/menu/MenuView.h"
#include "ui/preference/PreferenceView.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace tw::app {
namespace {

struct Key {
    std::string text;
    const std::string &rawValue() const { return text; }
};

class ApplicationTest : public ::testing::Test {
protected:
    ApplicationTest()
        : config("XDG_CONFIG_HOME", (dir / "config").c_str()), data("XDG_DATA_HOME", (dir / "data").c_str()),
          email(dir, "xdg-email"), open(dir, "xdg-open") {
        testing::qtApp();
        app = std::make_unique<Application>(Application::Options{settings, false});
        app->windows().setQuit([this] { ++quits; });
    }

    // Besides the caret overlay, which shows from the start.
    std::vector<QWidget *> visibleWindows() const {
        std::vector<QWidget *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != app->cursorWindow())
                out.push_back(w);
        return out;
    }

    QAction *entry(const QString &title) {
        QAction *a = app->menu().find(title);
        EXPECT_TRUE(a) << title.toStdString();
        return a;
    }

    testing::TempDir dir;
    testing::ScopedEnv config, data;
    testing::StandIn email, open;
    // The update feed: a local server, never the real one.
    testing::LocalServer feed;
    testing::ScopedEnv updateURL{"TARNWICK_UPDATE_URL", feed.base().c_str()};
    testing::ScopedEnv githubAPI{"TARNWICK_GITHUB_API_URL", feed.base().c_str()};
    testing::ScopedEnv xcodeReleases{"TARNWICK_XCODE_RELEASES_URL", feed.base().c_str()};
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::unique_ptr<Application> app;
    int quits = 0;
};

TEST_F(ApplicationTest, StartsWithoutAWindowSetsUpOnceThenFinishesLaunching) {
    app->start();
    app->start(); // a second start changes nothing
    EXPECT_TRUE(visibleWindows().empty());
    EXPECT_FALSE(app->launched()); // comes once the event loop runs
    // The start-up made the caret overlay, which shows nothing while no editor is active.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app->cursorWindow() && app->cursorWindow()->alpha() == 1; }, 10000));
    EXPECT_FALSE(app->cursorWindow()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->launched(); }, 10000));
    EXPECT_TRUE(visibleWindows().empty());
    // The set-up reached every feature: the Home and chat shortcuts got their defaults stored, and
    // launch at login was turned on.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return std::filesystem::exists(dir / "config/autostart/fun.orvenna.Tarnwick.desktop"); },
        10000));
    EXPECT_EQ(app->shortcuts().shortcut(ShortcutName::home.name), (KeyboardShortcut{7, 4608}));
    EXPECT_FALSE(app->trayShown()); // no tray offscreen: logged, and the application runs on
}

// A new profile's first start: what the start sets (the shortcuts' defaults, the launch-at-login and
// update switches, the update check's time) is one write of the settings file, made away from the main
// thread once the start's jobs are over; the quit has nothing left to write.
TEST_F(ApplicationTest, AFirstStartWritesItsSettingsOnce) {
    app.reset();
    UserDefaultsClient defaults(dir / "config/fun.orvenna.Tarnwick/UserDefaults.json");
    app = std::make_unique<Application>(
        Application::Options{std::make_shared<ClientSettings>(defaults), false});
    app->start();
    const SettingsStore &store = *defaults.settingsStore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.fileWrites() > 0; }, 30000));
    const UserDefaultsClient written(store.file());
    for (const std::string key : {"pref.general.launchAtLogin.setUp", "tarnwick.updater.automaticChecks",
                                  "tarnwick.updater.lastCheckTime", "NSApplicationCrashOnExceptions"})
        EXPECT_TRUE(written.exist(Key{key})) << key;
    app.reset();
    EXPECT_EQ(store.fileWrites(), 1u);
}

TEST_F(ApplicationTest, EveryMenuEntryDoesItsJob) {
    app->start();
    struct WindowRow {
        QString entry;
        std::string id;
        QString title;
    };
    const WindowRow windows[] = {
        {"Home", "menu.home", "Home"},
        {"Chat(GPT-4)...", "chat.window", "Chat(GPT-4)"},
        {"Xcode & Runtimes...", "menu.xcode.runtime", "Xcode & Runtimes"},
        {"Clean for Developer...", "menu.clean", "Clean For Developer"},
        {"Query Error Code...", "menu.query", "Query Error Code"},
        {"Settings...", ui::QtWindowOpener::kSettingsWindow, "Settings"},
        {"About...", ui::QtWindowOpener::kAboutWindow, "About Tarnwick"},
    };
    for (const auto &row : windows) {
        SCOPED_TRACE(row.entry.toStdString());
        // Twice: one window, brought to the front the second time.
        for (int i = 0; i < 2; ++i) {
            entry(row.entry)->trigger();
            ASSERT_TRUE(QTest::qWaitFor([&] { return app->windows().window(row.id) != nullptr; }, 10000));
        }
        QTest::qWait(0);
        QWidget *w = app->windows().window(row.id);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->windowTitle(), row.title);
    }
    EXPECT_EQ(app->windows().created(), 7);
    EXPECT_EQ(app->windows().openCount(), 7u);
    // Home opens at 900 points where the screen holds them; on this 800-point screen its content
    // takes the window's width, and the window what the screen holds.
    QWidget *homeWindow = app->windows().window("menu.home");
    const QRect area = homeWindow->screen()->availableGeometry();
    EXPECT_EQ(homeWindow->findChild<ui::HomeView *>()->width(), std::min(900, homeWindow->width()));
    EXPECT_TRUE(area.contains(homeWindow->frameGeometry()));
    EXPECT_TRUE(app->windows().window("menu.home")->findChild<ui::HomeView *>());
    EXPECT_TRUE(app->windows().window(ui::QtWindowOpener::kAboutWindow)->findChild<ui::AboutWindow *>());
    EXPECT_TRUE(
        app->windows().window(ui::QtWindowOpener::kSettingsWindow)->findChild<ui::PreferenceView *>());

    // The issue page through xdg-open.
    entry("Github issue...")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return open.runs().size() == 1; }, 10000));
    EXPECT_EQ(open.runs()[0], std::vector<std::string>{feedback::kIssuePage});

    // The update check has no updater here: nothing happens, nothing breaks.
    entry("Check for Updates...")->trigger();

    entry("Quit")->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 10000));
}

TEST_F(ApplicationTest, ALinkNoBrowserTookIsToldInTheWindowWhereItWasClicked) {
    testing::TempDir broken;
    testing::StandIn failing(broken, "xdg-open", 3); // first on PATH now
    app->start();
    entry("About...")->trigger();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app->windows().window(ui::QtWindowOpener::kAboutWindow); }, 10000));
    QWidget *about = app->windows().window(ui::QtWindowOpener::kAboutWindow);
    about->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(about));
    auto *links = about->findChild<ui::AboutWindow *>()->creditsLabel();
    emit links->linkActivated(QString::fromStdString(AppInfo::homePageLink()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->handOverNotices().lastNotice() != nullptr; }, 10000));
    QMessageBox *notice = app->handOverNotices().lastNotice();
    EXPECT_EQ(notice->parentWidget(), about);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_NE(notice->informativeText().indexOf(QString::fromStdString(AppInfo::homePageLink())), -1);
    EXPECT_EQ(failing.runs().size(), 1u);
}

TEST_F(ApplicationTest, ALinkStillOpeningWhenTheApplicationEndsIsWaitedFor) {
    // xdg-open runs on until the application has begun to end, then fails: the opener reports the
    // failure after that, so it must outlive the job that waits for xdg-open.
    testing::TempDir slow;
    const auto started = slow / "started", release = slow / "release";
    const auto script =
        slow.write("bin/xdg-open", "#!/bin/sh\n: > '" + started.string() + "'\nwhile [ ! -e '" +
                                       release.string() + "' ]; do sleep 0.01; done\nexit 3\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    testing::ScopedEnv path("PATH", ((slow / "bin").string() + ":" + std::getenv("PATH")).c_str());
    app->start();
    entry("Github issue...")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(started); }, 10000));
    // The menu goes early in the ending, before the background work is waited for.
    QObject::connect(&app->menu(), &QObject::destroyed, [&] { slow.write("release", ""); });
    app.reset();
    EXPECT_TRUE(std::filesystem::exists(release));
}

TEST_F(ApplicationTest, FeedbackHandsTheExactBodyAndTheLogFileToXdgEmail) {
    app->start();
    entry("Email...")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return email.runs().size() == 1; }, 10000));
    std::string body =
        "Please use Chinese or English in your mail, if you can.\n\n\n\n\n\n\n\nApp version: v" +
        AppInfo::version() + "(" + AppInfo::build() + ")\nDevice model: " + AppInfo::model() +
        "\nSystem version: " + AppInfo::osVersion() + "\n";
    EXPECT_EQ(email.runs()[0],
              (std::vector<std::string>{"--utf8", "--subject", "Tarnwick Feedback", "--body", body,
                                        "--attach", logfilePath().string(), "support@orvenna.fun"}));
    EXPECT_EQ(AppInfo::version(), "1.0.0"); // the bundle facts beside the executable were read
}

TEST_F(ApplicationTest, TheHomeShortcutHandlerOpensHomeThroughTheStore) {
    app->start();
    auto &root = app->runtime();
    // What the registry calls on Control-Shift-X: Home's show, through the root store.
    app->store().send(home::Action(home::act::Show{}));
    app->store().send(home::Action(home::act::Show{}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->windows().window("menu.home") != nullptr; }, 10000));
    QTest::qWait(0);
    EXPECT_EQ(app->windows().created(), 1);
    // The Home window shows the root's Home state; a choice in it lands there.
    auto *home = app->windows().window("menu.home")->findChild<ui::HomeView *>();
    ASSERT_TRUE(home);
    home->sidebar()->setCurrentRow(4);
    EXPECT_EQ(root.state().home.selectedFeature, home::Feature::clean);
}

TEST_F(ApplicationTest, CheckForUpdatesTellsWhatTheFeedSays) {
    feed.route("/appcast.json", 200, R"({"version": "9.9.9", "releaseNotes": "https://example.org/notes"})");
    app->start();
    entry("Check for Updates...")->trigger();
    // The check shows at once that it runs, then its result in the same place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->updateNotice() != nullptr; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->updateNotice() && app->updateNotice()->text() != "Checking for updates..."; },
        10000));
    EXPECT_EQ(app->updateNotice()->text(), "Tarnwick 9.9.9 is available.");
    EXPECT_EQ(app->updateNotice()->icon(), QMessageBox::Information);
    bool notesButton = false;
    for (auto *b : app->updateNotice()->buttons())
        notesButton = notesButton || b->text() == "Release Notes";
    EXPECT_TRUE(notesButton);
    ASSERT_EQ(feed.requests().size(), 1u);
    EXPECT_EQ(feed.requests()[0].path, "/appcast.json");
}

TEST_F(ApplicationTest, AFailedUpdateCheckIsAWarningAfterAChecking) {
    feed.route("/appcast.json", 500, "oops");
    app->start();
    entry("Check for Updates...")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->updateNotice() != nullptr; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->updateNotice() && app->updateNotice()->text() != "Checking for updates..."; },
        10000));
    EXPECT_EQ(app->updateNotice()->icon(), QMessageBox::Warning);
    EXPECT_TRUE(app->updateNotice()->text().startsWith("The update check failed:"))
        << app->updateNotice()->text().toStdString();
    EXPECT_FALSE(app->updateNotice()->informativeText().isEmpty());
}

TEST_F(ApplicationTest, TheFloatingIconFollowsTheEditorAndHidesWithIt) {
    app->start();
    ax::XcodeModel xcode{app->desktop(), {.document = "file:///p/main.c", .text = "int x;\n"}};
    auto other = app->desktop()->launch("org.example.Other", "Other");
    auto &window = app->iconWindow();
    xcode.activate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, 10000)); // shown with the editor
    xcode.focusEditor();
    xcode.type("a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.width() > 0; }, 10000));
    auto mark = xcode.locationMark();
    ax::ScreenLayout screens = QtScreens::read();
    ax::Rect frame = icon::iconFrame(mark.position(), mark.size(), screens);
    EXPECT_EQ(window.width(), int(frame.width));
    EXPECT_EQ(window.x(), int(frame.x));

    app->desktop()->activate(other.processIdentifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 10000));
    xcode.activate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isVisible(); }, 10000));

    // The completion cycle's busy flag reaches the icon through the root store.
    app->store().send(cursor::Action(
        cursorcompletion::Action(cursorcompletion::upd::Status{cursorcompletion::Status::inProgress})));
    EXPECT_TRUE(window.view()->pulsing());
    app->store().send(cursor::Action(
        cursorcompletion::Action(cursorcompletion::upd::Status{cursorcompletion::Status::normal})));
    EXPECT_FALSE(window.view()->pulsing());
}

TEST_F(ApplicationTest, TheOverlayFollowsTheCaretAndOpensTheCommandLine) {
    app->start();
    ax::XcodeModel xcode{app->desktop(), {.document = "file:///p/main.c", .text = "int x;\nint y;\n"}};
    auto other = app->desktop()->launch("org.example.Other", "Other");
    auto &root = app->runtime();
    xcode.activate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->iconWindow().isVisible(); }, 10000)); // the hub saw it
    xcode.focusEditor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.state().cursor.position != cursor::Point{}; }, 10000));
    xcode.select({9, 9});
    ax::Rect caret = ax::caretRect(xcode.editor());
    ax::Point p = ax::GeometryUtils::flipPoint({caret.x, caret.y}, QtScreens::read());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return root.state().cursor.position == cursor::Point{p.x, p.y, caret.height};
        },
        10000));
    ui::CursorWindow *window = app->cursorWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->view()->contentTarget().topLeft() == QPoint(int(p.x), int(p.y) - 1); }, 10000))
        << window->view()->contentTarget().x() << "," << window->view()->contentTarget().y() << " for " << p.x
        << "," << p.y;

    // The command shortcut's handler opens the command line at the caret, with the keyboard.
    app->store().send(cursor::Action(cursor::act::Show{cursor::Show::toggle}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return qobject_cast<ui::CursorCommandView *>(window->view()->content()); }, 10000));
    EXPECT_TRUE(window->keyCapable());
    app->store().send(cursor::Action(cursor::act::Show{cursor::Show::idle}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return root.state().cursor.status == cursor::Status::idle; }, 10000));
    EXPECT_FALSE(window->keyCapable());

    // Hidden while another application is in front.
    app->desktop()->activate(other.processIdentifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
    xcode.activate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, 10000))
        << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString()
                                           : "no focus");
}

TEST_F(ApplicationTest, TheCompletionCycleWatchesTheEditorAndReportsIntoTheRootStore) {
    app->start();
    // A fresh profile has completions off: nothing watches the editor until they are switched on.
    EXPECT_FALSE(app->store().state().cursor.completion.observing);
    app->store().send(preference::Action(prefcopilot::Action(prefcopilot::upd::Enable{true})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->store().state().cursor.completion.observing; }, 10000));
    // No language server is installed here: editing says so in the panel's state.
    ax::XcodeModel xcode{app->desktop(), {.document = "file:///p/main.c", .text = "int x;\n"}};
    xcode.activate();
    xcode.focusEditor();
    xcode.type("y");
    using cursorcompletion::ServerState;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return app->store().state().cursor.completion.serverState == ServerState::notInstalled; },
        10000));

    // The overlay's root view gets the panel from here.
    QWidget overlay;
    std::unique_ptr<QWidget> panel(app->completionPanelFactory()(
        app->store().scope<cursor::State, cursor::Action>(&State::cursor), &overlay));
    ASSERT_TRUE(dynamic_cast<ui::CursorCompletionView *>(panel.get()));
}

} // namespace
} // namespace tw::app
