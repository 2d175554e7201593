// Every window of the program on a small screen, as a user with a high-density display meets it: the
// whole application at a scale of 2 on a 1600 x 1200 screen (800 x 600 points) with a window manager
// (tests/on-desktop.sh). Each window opens inside the screen's available area, frame and title bar
// included, and nothing of it is cut: no scroll bar around the whole window, every button and
// one-line label at least as wide as its text, every Home tile in view.
#include "app/Application.h"
#include "app/StandInEditorWindow.h"

#include "AppEnvironment.h"
#include "QtApp.h"
#include "ui/common/QtWindowOpener.h"
#include "ui/home/HomeView.h"
#include "ui/preference/PreferenceView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <utility>

namespace tw::app {
namespace {

bool waitFor(const std::function<bool()> &condition, int ms = 15000) {
    return QTest::qWaitFor(condition, ms);
}

void settle() {
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
}

std::string describe(const QRect &r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The shown controls of `window` whose text does not fit them: buttons narrower or lower than they
// ask for, one-line labels narrower than their text. A control inside a scroll area that scrolls is
// reached by scrolling and counts as long as the area's content itself is not cut.
std::string cutControls(QWidget *window) {
    QStringList cut;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisible() || w->width() == 0)
            continue;
        const QSize hint = w->sizeHint();
        QString what;
        if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            // A little lower than it asks is no cut; narrower is (its title is shortened).
            if (!button->text().isEmpty() &&
                (button->width() < hint.width() || button->height() < button->fontMetrics().height()))
                what = "button '" + button->text() + "'";
        } else if (auto *label = qobject_cast<QLabel *>(w)) {
            if (!label->wordWrap() && !label->text().isEmpty() && label->width() < hint.width())
                what = "label '" + label->text().left(40) + "'";
        }
        if (!what.isEmpty())
            cut << QString("%1 %2x%3 asks %4x%5")
                       .arg(what)
                       .arg(w->width())
                       .arg(w->height())
                       .arg(hint.width())
                       .arg(hint.height());
    }
    return cut.join("; ").toStdString();
}

class SmallScreen : public ::testing::Test {
protected:
    void SetUp() override {
        testing::qtApp();
        // Only on a desktop with a window manager (tests/on-desktop.sh); the offscreen run has none.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no window manager frames the windows offscreen";
        app = std::make_unique<Application>(
            Application::Options{std::make_shared<MemorySettings>(), false, false, file});
        app->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->editorWindow() != nullptr; }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app->editorWindow()));
    }
    void TearDown() override { app.reset(); }

    // Once the window manager has framed `window` and the program has placed it again with that
    // frame: its frame, title bar included, inside the available area of its screen.
    void expectInsideTheScreen(QWidget *window, const std::string &name) {
        const QRect area = window->screen()->availableGeometry();
        EXPECT_TRUE(waitFor([&] {
            return window->frameGeometry() != window->geometry() && area.contains(window->frameGeometry());
        })) << name
            << ": " << describe(window->frameGeometry()) << " in " << describe(area);
    }
    // No scroll bar around the whole window: its content fits.
    void expectNoWindowScrollBars(QWidget *window, const std::string &name) {
        auto *scroll = window->findChild<QScrollArea *>("windowScroll");
        ASSERT_TRUE(scroll) << name;
        settle();
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << name;
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << name;
    }
    void shoot(QWidget *window, const std::string &name) {
        window->raise();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << name;
        // Once two pictures in a row agree: the compositor has drawn the raised window.
        QImage last = window->screen()->grabWindow(0).toImage(), now;
        waitFor([&] {
            now = window->screen()->grabWindow(0).toImage();
            return std::exchange(last, now) == now;
        });
        const QString dir = qEnvironmentVariableIsSet("TW_SCREENSHOTS_DIR")
                                ? qEnvironmentVariable("TW_SCREENSHOTS_DIR")
                                : QStringLiteral(TW_BINARY_DIR "/screenshots");
        QDir().mkpath(dir);
        now.save(QString("%1/small_screen_scale2_%2.png").arg(dir, QString::fromStdString(name)));
    }

    testing::AppEnvironment env;
    std::filesystem::path file =
        env.dir.write("project/main.swift", "let tint = \"#FF8800\"\nlet a = 1\nlet b = a\n");
    std::unique_ptr<Application> app;
};

TEST_F(SmallScreen, RunsAtScaleTwoOn800By600Points) {
    EXPECT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(800, 600));
}

TEST_F(SmallScreen, EveryWindowOpensInsideTheScreenWithNothingCut) {
    StandInEditorWindow *editor = app->editorWindow();
    expectInsideTheScreen(editor, "editor");
    EXPECT_EQ(cutControls(editor), "");
    shoot(editor, "editor");

    for (const char *id :
         {"chat.window", "menu.xcode.runtime", "menu.clean", "menu.query",
          ui::QtWindowOpener::kSettingsWindow, ui::QtWindowOpener::kAboutWindow, "menu.home"}) {
        SCOPED_TRACE(id);
        app->windows().openWindow(id);
        QWidget *window = app->windows().window(id);
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        expectInsideTheScreen(window, id);
        expectNoWindowScrollBars(window, id);
        EXPECT_EQ(cutControls(window), "");
        shoot(window, id);
    }

    // Every pane of the settings, each whole in the window it opened in; the Copilot pane also with
    // the language server installed, signed in and an update offered (its most buttons).
    QWidget *settings = app->windows().window(ui::QtWindowOpener::kSettingsWindow);
    auto *preferences = settings->findChild<ui::PreferenceView *>();
    ASSERT_TRUE(preferences);
    auto copilot = [&](prefcopilot::Action a) { app->store().send(preference::Action(std::move(a))); };
    for (int tab = 0; tab <= preferences->tabs()->count(); ++tab) {
        const bool installed = tab == preferences->tabs()->count();
        if (installed) {
            tab = 1;
            copilot(prefcopilot::upd::Step{prefcopilot::InstallStep::installed});
            copilot(prefcopilot::upd::NodePaths{{"/usr/local/lib/nodejs/node-v20.19.2-linux-x64/bin/node"}});
            copilot(prefcopilot::upd::Version{{"node/v20.19.2", "1.41.0"}});
            copilot(prefcopilot::upd::Status{{copilot::SignStatus::OK, "octocat"}});
            copilot(prefcopilot::upd::NewVersion{"1.42.0"});
        }
        preferences->tabs()->setCurrentIndex(tab);
        settle();
        const std::string pane =
            preferences->tabs()->tabText(tab).toStdString() + (installed ? "_installed" : "");
        EXPECT_EQ(cutControls(settings), "") << pane;
        // The pane's rows fit across (a pane scrolls down, never sideways).
        for (QScrollArea *scroll : preferences->tabs()->currentWidget()->findChildren<QScrollArea *>())
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << pane;
        if (auto *scroll = qobject_cast<QScrollArea *>(preferences->tabs()->currentWidget()))
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << pane;
        shoot(settings, "settings_" + pane);
        if (installed)
            break;
    }

    // Home: the tiles reflow into the window, every one in view; each tool shows inside it too.
    QWidget *homeWindow = app->windows().window("menu.home");
    auto *home = homeWindow->findChild<ui::HomeView *>();
    ASSERT_TRUE(home);
    const QRect shown(homeWindow->mapToGlobal(QPoint()), homeWindow->size());
    for (auto feature : home::allFeatures()) {
        if (feature == home::Feature::home)
            continue;
        ui::HomeTile *tile = home->tile(feature);
        ASSERT_TRUE(tile);
        EXPECT_TRUE(shown.contains(QRect(tile->mapToGlobal(QPoint()), tile->size())))
            << home::titleText(feature) << " at "
            << describe(QRect(tile->mapToGlobal(QPoint()), tile->size()));
    }
    const auto &all = home::allFeatures();
    for (std::size_t row = 1; row < all.size(); ++row) {
        home->sidebar()->setCurrentRow(int(row));
        settle();
        const std::string tool = home::titleText(all[row]);
        expectNoWindowScrollBars(homeWindow, "Home with " + tool);
        EXPECT_EQ(cutControls(homeWindow), "") << tool;
        shoot(homeWindow, "home_" + std::to_string(row));
    }
    home->sidebar()->setCurrentRow(0);
}

} // namespace
} // namespace tw::app
