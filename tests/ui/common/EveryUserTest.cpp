// The windows as every user meets them: at a screen scale of 2 (the program runs with
// QT_SCALE_FACTOR=2), a suggestion font of 28, a dark palette, and the keyboard alone.
#include "QtApp.h"
#include "ToolViewTesting.h"
#include "platform_qt/DesktopServices.h"
#include "platform_qt/GlobalShortcuts.h"
#include "ui/app/AboutWindow.h"
#include "ui/cleanfordeveloper/CleanForDeveloperView.h"
#include "ui/common/HandOverNotice.h"
#include "ui/common/QtWindowOpener.h"
#include "ui/home/HomeView.h"
#include "ui/preference/PrefCopilotView.h"
#include "ui/preference/PrefGeneralView.h"
#include "ui/preference/PrefShortcutsView.h"
#include "ui/preference/PreferenceView.h"
#include "ui/preference/ShortcutRecorder.h"
#include "ui/xcoderuntime/ADCDownloadAuthView.h"
#include "ui/xcoderuntime/RuntimeInstallerView.h"
#include "ui/xcoderuntime/XcodeDownloadView.h"
#include "ui/xcoderuntime/XcodeRuntimesView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <thread>

namespace tw::ui {
namespace {

namespace pc = prefcopilot;

// Handling one event can post more (deferred layouts, focus changes, scrolling), so the event loop
// is run six times in a row to let those later events run too before a test reads geometry or
// focus.
void settle() {
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
}

// Every test runs under this dark palette, which the fixture installs for the whole application.
QPalette darkPalette() {
    QPalette p;
    const QColor window(0x2b, 0x2b, 0x2b), text(0xe6, 0xe6, 0xe6), base(0x1e, 0x1e, 0x1e);
    // Active and Inactive get the same colours, so a window that loses activation while a test
    // works in another keeps its look and its measured colours.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, QColor(0x3d, 0x7e, 0xff));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    }
    // The Disabled group reuses the active backgrounds and greys only the text roles, so a
    // disabled control keeps its background while its text turns dimmer.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x77, 0x77, 0x77));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x77, 0x77, 0x77));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x77, 0x77, 0x77));
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    return p;
}

// Weighted sum of the channels with the Rec. 709 luma weights, from 0 for black to 255 for white;
// for example the palette's window grey 0x2b gives 43 and its text 0xe6 gives 230.
double luminance(const QColor &c) {
    return 0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue();
}

// The mean colour of an icon's drawn pixels.
QColor inkOf(const QIcon &icon) {
    // The icon is asked for at 16 by 16, and the result is converted to ARGB32 so that pixelColor
    // reports a real alpha whatever format the icon's source image had; at a scale of 2 the image
    // may hold more device pixels, and all of them are averaged.
    const QImage image = icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Pixels below half opacity are the icon's background, so they are skipped; counting
            // them would pull the mean toward transparent black and make every icon look dark.
            if (c.alpha() < 128)
                continue;
            r += c.red(), g += c.green(), b += c.blue(), ++n;
        }
    // With no pixel opaque enough, for example an empty icon, the result is an invalid QColor,
    // which callers test with isValid; the channel means are truncated to integers.
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

// Whether `w` can be brought entirely into the scroll area's view.
bool reachable(QScrollArea *scroll, QWidget *w) {
    // Zero margins scroll just far enough to bring the widget into view, and the scrolling takes
    // effect only once events are processed.
    scroll->ensureWidgetVisible(w, 0, 0);
    settle();
    // The widget's rectangle is mapped into viewport coordinates and must lie wholly inside; a
    // widget taller or wider than the viewport can never pass, even though it was scrolled to.
    const QRect inView(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
    return scroll->viewport()->rect().contains(inView);
}

// The widgets focus visits, from `start`, in Tab order, until it comes round again.
std::vector<QWidget *> tabChain(QWidget *start, int most = 80) {
    // Collects focus widgets in visit order; the first one recorded is whatever actually took the
    // focus, which may not be `start` if `start` refuses it.
    std::vector<QWidget *> seen;
    // TabFocusReason makes widgets react as they would to a real Tab, for example line edits
    // selecting their text.
    start->setFocus(Qt::TabFocusReason);
    settle();
    for (int i = 0; i < most; ++i) {
        QWidget *now = QApplication::focusWidget();
        // The walk ends when nothing has the focus or the first widget comes back; a cycle that
        // never returns to it stops after `most` steps instead, so a loop cannot hang the test.
        if (!now || (!seen.empty() && now == seen.front()))
            break;
        seen.push_back(now);
        // Tab is sent to the widget that has the focus, as a keyboard would; settling afterwards
        // lets the focus change arrive before the next read.
        QTest::keyClick(now, Qt::Key_Tab);
        settle();
    }
    return seen;
}

// Tests only membership, not position.
bool contains(const std::vector<QWidget *> &chain, const QWidget *w) {
    return std::find(chain.begin(), chain.end(), w) != chain.end();
}

// Each test constructs its own fixture, so the application object is made sure of and the dark
// palette installed before the test body runs.
class EveryUser : public ::testing::Test {
protected:
    EveryUser() {
        testing::qtApp();
        m_saved = QApplication::palette();
        QApplication::setPalette(darkPalette());
    }
    // The saved palette is put back so that later tests in the same process do not inherit the
    // dark one.
    ~EveryUser() override { QApplication::setPalette(m_saved); }
    // Shared by every RecordingStore a test creates, so the actions of all stores in one test go
    // to one record.
    testing::Journal journal;

private:
    QPalette m_saved;
};

// The colour thresholds and window sizes in the other tests assume this scale; the variable must
// be exactly "2" and the primary screen must report a device pixel ratio of 2.0.
TEST_F(EveryUser, RunsAtScaleTwo) {
    EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), "2");
    EXPECT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
}

// A screen of at least 800 by 600 points, less a panel's height.
bool roomy(const QRect &area) {
    // 560 is 600 less 40 points for a panel; the offscreen screen at scale 2 is half of 800 by
    // 600, so there this is false and the checks that depend on screen size are skipped.
    return area.width() >= 800 && area.height() >= 560;
}

TEST_F(EveryUser, WindowsOpenInsideTheScreenAndScrollWhatDoesNotFit) {
    testing::RecordingStore<home::State, home::Action> store({}, journal);
    QtWindowOpener opener;
    // The opener calls this factory each time the window opens, so every opening builds a fresh
    // HomeView over the same store.
    opener.define("menu.home", {"Home", [&] { return new HomeView(store.store(), {}, {}); }});
    // Content as tall as the chat's, its last control at the bottom right.
    QPointer<QPushButton> send;
    // The content is 1120 by 1112 points and its Send button, 80 by 40 points from the
    // bottom-right corner, sits at 1040,1072; that corner is taller than the screen areas this
    // test meets, so only scrolling can reach it.
    opener.define("chat.window", {"Chat(GPT-4)", [&] {
                                      auto *content = new QWidget;
                                      content->setMinimumSize(1120, 1112);
                                      send = new QPushButton("Send", content);
                                      send->move(1120 - 80, 1112 - 40);
                                      return content;
                                  }});
    // Both windows go through the same checks: placement on screen, the scroll area, and a
    // screenshot.
    for (const char *id : {"menu.home", "chat.window"}) {
        opener.openWindow(id);
        QWidget *window = opener.window(id);
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // availableGeometry leaves out panels, so a window inside it is not hidden under one.
        const QRect area = window->screen()->availableGeometry();
        // The frame (title bar included) ends up inside the area, once the window manager placed it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(window->frameGeometry()); }, 5000))
            << id << ": " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " in "
            << area.width() << "x" << area.height();
        // The opener wraps a window's content in a QScrollArea with this object name, and the test
        // finds it by that name alone.
        auto *scroll = window->findChild<QScrollArea *>("windowScroll");
        ASSERT_TRUE(scroll);
        settle();
        // On a screen of 800 by 600 points Home fits (its tiles reflow); content larger than the
        // screen scrolls. (The offscreen screen at this scale is half that.)
        const bool chat = std::string(id) == "chat.window";
        // The tall content must always show a vertical scroll bar; Home must show neither bar, but
        // only on a roomy screen, since on a small one it may scroll as well.
        if (chat) {
            EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
        } else if (roomy(area)) {
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << id;
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << id;
        }
        testing::saveScreenshot(window, std::string("every_user_scale2_") + id);
        // On a desktop, the whole screen too: the window manager's frame with the title bar.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            // Screenshots go to the directory named by TW_SCREENSHOTS_DIR if it is set, otherwise
            // to a folder under the build directory.
            const QString dir = qEnvironmentVariableIsSet("TW_SCREENSHOTS_DIR")
                                    ? qEnvironmentVariable("TW_SCREENSHOTS_DIR")
                                    : QStringLiteral(TW_BINARY_DIR "/screenshots");
            // grabWindow(0) captures the whole screen, so the frame and title bar the window
            // manager draws are in the picture; this is done only on xcb.
            window->screen()->grabWindow(0).save(QString("%1/every_user_scale2_screen_%2.png").arg(dir, id));
        }
    }
    // `send` is a QPointer, so this fails if the button was deleted while the windows were opened.
    ASSERT_TRUE(send);
    // The bottom-right control must be scrollable into full view within its window.
    EXPECT_TRUE(reachable(opener.window("chat.window")->findChild<QScrollArea *>("windowScroll"), send));
    // The Home window's search field is at the top, in reach, and every tile in view.
    QWidget *homeWindow = opener.window("menu.home");
    auto *home = homeWindow->findChild<HomeView *>();
    // Global coordinates: the search field's top must not lie above the window's top edge.
    EXPECT_GE(home->searchField()->mapToGlobal(QPoint(0, 0)).y(), homeWindow->geometry().top());
    // The window's rectangle in global coordinates, which every tile's rectangle must fit inside.
    const QRect shown(homeWindow->mapToGlobal(QPoint()), homeWindow->size());
    // The home feature itself is left out of the tile check, and tiles are checked only when the
    // screen is roomy.
    for (auto f : home::allFeatures())
        if (f != home::Feature::home && roomy(homeWindow->screen()->availableGeometry()))
            EXPECT_TRUE(shown.contains(QRect(home->tile(f)->mapToGlobal(QPoint()), home->tile(f)->size())))
                << home::titleText(f);
}

// An installed, signed-in state with a font size of 28 and the dark setting style, shared by three
// tests so that the pane shows its signed-in controls at a large font.
pc::State signedInAtFont28() {
    pc::State s;
    s.installStep = pc::InstallStep::installed;
    s.nodePaths = {"/usr/bin/node"};
    s.version = pc::VersionResponse{"node/v20.19.2", "1.41.0"};
    s.currentVersion = "1.41.0";
    s.status = {copilot::SignStatus::OK, "octocat"};
    // At a font of 28 the pane's content grows well beyond a 560 by 500 window, which is what the
    // scrolling checks need.
    s.theme.fontSize = 28;
    s.theme.settingStyle = pc::SettingStyle::dark;
    return s;
}

TEST_F(EveryUser, TheCopilotPaneScrollsToEveryControlAtFont28) {
    MemorySettings settings;
    // Shortcuts are registered against in-memory settings, so no test touches the user's stored
    // preferences.
    GlobalShortcuts registry(settings, nullptr);
    preference::State state;
    state.copilot = signedInAtFont28();
    testing::RecordingStore<preference::State, preference::Action> store(state, journal);
    PreferenceViewDeps deps;
    deps.shortcuts = &registry;
    PreferenceView view(store.store(), deps);
    // A small window, so that the large-font pane must scroll.
    view.resize(560, 500);
    view.show();
    view.tabs()->setCurrentWidget(view.copilotView());
    settle();
    PrefCopilotView *pane = view.copilotView();
    // The sample in a 28-point font does not make the pane wider than the window.
    EXPECT_LE(pane->scrollArea()->widget()->width(), pane->scrollArea()->viewport()->width() + 1);
    const std::vector<std::pair<const char *, QWidget *>> controls{
        {"Check", pane->checkButton()},      {"Uninstall", pane->uninstallButton()},
        {"SignOut", pane->signOutButton()},  {"Dark", pane->styleButton(pc::SettingStyle::dark)},
        {"theme menu", pane->themePicker()}, {"plus", pane->fontStepper()->plusButton()},
    };
    // Each control must be shown first; a hidden control has no place in the layout, so scrolling
    // to it would prove nothing.
    for (const auto &[name, control] : controls) {
        ASSERT_TRUE(control->isVisible()) << name;
        EXPECT_TRUE(reachable(pane->scrollArea(), control)) << name;
    }
    // The pane is scrolled to the bottom so that the screenshot shows the lowest controls.
    pane->scrollArea()->verticalScrollBar()->setValue(pane->scrollArea()->verticalScrollBar()->maximum());
    testing::screenshot(&view, "every_user_copilot_font28_dark");
}

TEST_F(EveryUser, IconsAndTheChosenSegmentShowOnADarkTheme) {
    MemorySettings settings;
    GlobalShortcuts registry(settings, nullptr);
    preference::State state;
    state.copilot = signedInAtFont28();
    testing::RecordingStore<preference::State, preference::Action> prefStore(state, journal);
    PreferenceViewDeps deps;
    deps.shortcuts = &registry;
    PreferenceView prefs(prefStore.store(), deps);
    testing::RecordingStore<xcoderuntimes::State, xcoderuntimes::Action> runtimesStore({}, journal);
    XcodeRuntimesView runtimes(runtimesStore.store());

    // For the dark palette this is 43; every icon must come out more than 120 above it, so an ink
    // of 230 (difference 187) passes and an ink of 0x55, that is 85 (difference 42), fails.
    const double background = luminance(QApplication::palette().color(QPalette::Window));
    // An icon with no opaque pixels fails the assertion, naming its tab's text.
    auto checkTabs = [&](QTabWidget *tabs) {
        for (int i = 0; i < tabs->count(); ++i) {
            const QColor ink = inkOf(tabs->tabIcon(i));
            ASSERT_TRUE(ink.isValid()) << tabs->tabText(i).toStdString();
            EXPECT_GT(luminance(ink) - background, 120) << tabs->tabText(i).toStdString();
        }
    };
    checkTabs(prefs.tabs());
    checkTabs(runtimes.tabs());
    // The font stepper's two buttons get the same check; an empty icon gives an invalid colour
    // whose luminance is 0, so the difference is negative and the check fails.
    for (QToolButton *b : {prefs.copilotView()->fontStepper()->minusButton(),
                           prefs.copilotView()->fontStepper()->plusButton()})
        EXPECT_GT(luminance(inkOf(b->icon())) - background, 120) << b->accessibleName().toStdString();

    // The chosen one of Light and Dark stands out from the other.
    prefs.resize(560, 500);
    // The window is shown so that the segments are laid out and painted before they are grabbed.
    prefs.show();
    prefs.tabs()->setCurrentWidget(prefs.copilotView());
    settle();
    // Samples one pixel at a twelfth of the grabbed image's width plus 2, at half its height; for
    // a 120-pixel-wide image that is x = 12.
    auto fill = [](QWidget *segment) {
        const QImage image = segment->grab().toImage();
        return image.pixelColor(image.width() / 12 + 2, image.height() / 2);
    };
    const QColor dark = fill(prefs.copilotView()->styleButton(pc::SettingStyle::dark));
    const QColor light = fill(prefs.copilotView()->styleButton(pc::SettingStyle::light));
    // The two segments must differ by more than 60 in luminance and blue together; the blue term
    // lets a blue fill count even when its brightness is close to the other's. For example, the
    // palette's Highlight (luminance about 121.5, blue 255) against its Button colour (58 and 58)
    // gives about 63.5 + 197 = 260.
    EXPECT_GT(std::abs(luminance(dark) - luminance(light)) + std::abs(dark.blue() - light.blue()), 60)
        << dark.name().toStdString() << " vs " << light.name().toStdString();
    testing::screenshot(&prefs, "every_user_preferences_dark");
}

TEST_F(EveryUser, EscapeClosesAboutAndControlWClosesFeatureWindows) {
    testing::RecordingStore<home::State, home::Action> store({}, journal);
    QtWindowOpener opener;
    // The About window is defined with its own factory, unlike the feature windows below.
    opener.define(
        "about.window",
        {"About Tarnwick",
         [] {
             return new AboutWindow(
                 AboutFacts{
                     "Tarnwick", "1.0", "1", "(c)", "https://a.example", "https://a.example/notes", {}},
                 {});
         },
         true});
    opener.define("menu.home", {"Home", [&] { return new HomeView(store.store(), {}, {}); }});
    // A line edit is enough content here: it takes the focus, so the key presses have a widget to
    // land on.
    opener.define("menu.xcode.runtime", {"Xcode & Runtimes", [] { return new QLineEdit; }});
    opener.define("menu.clean", {"Clean For Developer", [] { return new QLineEdit; }});

    // Activates the window and waits for it, then sends the key to the focused widget, or to the
    // window if nothing has focus, so shortcuts see the press as they would from a real keyboard.
    auto press = [](QWidget *window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, key, modifiers);
        settle();
    };
    opener.openWindow("about.window");
    press(opener.window("about.window"), Qt::Key_Escape, Qt::NoModifier);
    // The opener gives nullptr for a window once it has closed, which is how the closing is
    // observed.
    EXPECT_EQ(opener.window("about.window"), nullptr);

    for (const char *id : {"menu.home", "menu.xcode.runtime", "menu.clean"}) {
        opener.openWindow(id);
        // Escape leaves a feature window open: it is not a dialog.
        press(opener.window(id), Qt::Key_Escape, Qt::NoModifier);
        // ASSERT rather than EXPECT, so that the Control-W step does not run against a window that
        // is already gone.
        ASSERT_NE(opener.window(id), nullptr) << id;
        press(opener.window(id), Qt::Key_W, Qt::ControlModifier);
        EXPECT_EQ(opener.window(id), nullptr) << id;
    }
}

TEST_F(EveryUser, TabReachesEveryControlInOrder) {
    testing::RecordingStore<home::State, home::Action> store({}, journal);
    HomeView home(store.store(), {}, {});
    home.resize(900, 700);
    home.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&home));
    home.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&home));
    // The walk starts at the sidebar, which must come first in the chain.
    const auto chain = tabChain(home.sidebar());
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), home.sidebar());
    EXPECT_TRUE(contains(chain, home.searchField()));
    std::vector<QWidget *> tiles;
    // Only the tiles are kept, in the order Tab reached them.
    for (QWidget *w : chain)
        if (auto *tile = qobject_cast<HomeTile *>(w))
            tiles.push_back(tile);
    std::vector<QWidget *> expected;
    // The expected grid order; the home feature has no place in it.
    for (auto f :
         {home::Feature::setting, home::Feature::chat, home::Feature::xcodeRuntime, home::Feature::clean,
          home::Feature::queryErrorCode, home::Feature::textConvert, home::Feature::regexTester})
        expected.push_back(home.tile(f));
    // Vector equality checks both that every tile is there and that the tiles come in this order.
    EXPECT_EQ(tiles, expected); // every tile, in the grid's order
    // Return on a tile chooses it, as a click does.
    home.tile(home::Feature::clean)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(home.tile(home::Feature::clean), Qt::Key_Return);
    ASSERT_FALSE(store.actions().empty());
    EXPECT_EQ(store.actions().back(), home::Action(home::upd::Selected{home::Feature::clean}));
    testing::saveScreenshot(&home, "every_user_home_tile_focus");

    // A separate About window; its credits label must be reachable by Tab.
    AboutWindow about(
        AboutFacts{"Tarnwick", "1.0", "1", "(c)", "https://a.example", "https://a.example/n", {}}, {});
    about.show();
    about.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&about));
    // If the credits label refused the focus, the walk would begin at another widget and the label
    // would be missing from the chain.
    const auto aboutChain = tabChain(about.creditsLabel());
    EXPECT_TRUE(contains(aboutChain, about.creditsLabel()));

    testing::RecordingStore<prefgeneral::State, prefgeneral::Action> general({}, journal);
    PrefGeneralView pane(general.store());
    pane.show();
    pane.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&pane));
    // The request and extension-settings controls wrap a button, and it is the inner button that
    // must be in the chain.
    const auto paneChain = tabChain(pane.launchAtLoginSwitch());
    for (QWidget *w :
         std::vector<QWidget *>{pane.launchAtLoginSwitch(), pane.autoCheckSwitch(),
                                pane.requestButton()->button(), pane.extensionSettingsButton()->button()})
        EXPECT_TRUE(contains(paneChain, w)) << w->metaObject()->className();
}

// The controls of `window` that take the keyboard from Tab and are shown, but that Tab never
// reaches from `start`.
QStringList missedByTab(QWidget *window, QWidget *start) {
    // Up to 200 steps, since tool windows hold more controls than the default walk of 80 covers.
    const auto chain = tabChain(start, 200);
    QStringList missed;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // Skipped: hidden, disabled and non-Tab controls, scroll bars, widgets whose focus goes to
        // a proxy (the proxy is checked instead), and tab widgets, whose tab bar is where the walk
        // starts.
        if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) ||
            qobject_cast<QScrollBar *>(w) || w->focusProxy() || qobject_cast<QTabWidget *>(w))
            continue;
        // Each miss is listed as its class name plus its accessible name, or its object name when
        // it has none, so a failure names the control, for example "QPushButton 'Retry'".
        if (!contains(chain, w))
            missed << QString("%1 '%2'").arg(w->metaObject()->className(), w->accessibleName().isEmpty()
                                                                               ? w->objectName()
                                                                               : w->accessibleName());
    }
    return missed;
}

TEST_F(EveryUser, TabReachesEveryControlOfTheToolWindows) {
    testing::RecordingStore<xcoderuntimes::State, xcoderuntimes::Action> runtimesStore({}, journal);
    XcodeRuntimesView runtimes(runtimesStore.store());
    runtimes.resize(640, 500);
    runtimes.show();
    runtimes.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&runtimes));
    settle();
    // Comparing with an empty list makes a failure print every missed control.
    EXPECT_EQ(missedByTab(&runtimes, runtimes.tabs()->tabBar()), QStringList{});
    // The second tab's controls are checked once it is the current tab, since hidden pages are
    // skipped.
    runtimes.tabs()->setCurrentIndex(1);
    settle();
    EXPECT_EQ(missedByTab(&runtimes, runtimes.tabs()->tabBar()), QStringList{});

    MemorySettings settings;
    GlobalShortcuts registry(settings, nullptr);
    preference::State state;
    state.copilot = signedInAtFont28();
    testing::RecordingStore<preference::State, preference::Action> prefStore(state, journal);
    PreferenceViewDeps deps;
    deps.shortcuts = &registry;
    deps.about = AboutFacts{"Tarnwick", "1.0", "1", "(c)", "https://a.example", "https://a.example/n", {}};
    PreferenceView prefs(prefStore.store(), deps);
    prefs.resize(560, 500);
    prefs.show();
    prefs.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&prefs));
    // Every preference tab is made current in turn; the tab index is printed with any failure.
    for (int tab = 0; tab < prefs.tabs()->count(); ++tab) {
        prefs.tabs()->setCurrentIndex(tab);
        settle();
        EXPECT_EQ(missedByTab(&prefs, prefs.tabs()->tabBar()), QStringList{}) << tab;
    }

    cleanfordeveloper::State clean;
    // Category 0 gets two folder rows, so the detail pane has controls for Tab to reach.
    clean.items[0].folders = {{"AppA-abc", "/nowhere/AppA-abc", 24000, {}, false},
                              {"AppB-def", "/nowhere/AppB-def", 11000, {}, false}};
    testing::RecordingStore<cleanfordeveloper::State, cleanfordeveloper::Action> cleanStore(clean, journal);
    CleanForDeveloperView view(cleanStore.store());
    view.resize(640, 460);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    settle();
    // The clean-up window's walk starts at its sidebar.
    EXPECT_EQ(missedByTab(&view, view.sidebar()), QStringList{});
}

// A tool that takes the keyboard when it is shown, as the chat's input does.
class GreedyTool : public QLineEdit {
protected:
    // The base handler runs first, then the field takes the focus; any window that shows this tool
    // loses its focus to it.
    void showEvent(QShowEvent *event) override {
        QLineEdit::showEvent(event);
        setFocus();
    }
};

TEST_F(EveryUser, TypeAheadInHomesSidebarStaysInTheSidebar) {
    testing::RecordingStore<home::State, home::Action> store({}, journal);
    // Chat and Clean both open a tool that takes the focus, so showing one while the user types
    // would pull later letters away from the sidebar.
    DetailFactories details{{home::Feature::chat, [] { return new GreedyTool; }},
                            {home::Feature::clean, [] { return new GreedyTool; }}};
    HomeView home(store.store(), details, {});
    home.resize(900, 700);
    home.show();
    home.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&home));
    home.sidebar()->setFocus();
    // "c" reaches Chat(GPT-4), "cl" Clean: only the tool typed is chosen, once typing pauses.
    QTest::keyClicks(home.sidebar(), "cl");
    // Nothing is chosen while typing goes on; the choice waits for a pause.
    EXPECT_TRUE(store.actions().empty());
    // Waits up to 5 seconds for the pause to pass and the choice to be made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.actions().empty(); }, 5000));
    settle();
    // Exactly one action, for Clean, and none for Chat.
    EXPECT_EQ(store.actions(), std::vector<home::Action>{home::upd::Selected{home::Feature::clean}});
    // The focus must stay in the sidebar, even though the tools made here take the focus whenever
    // they are shown.
    EXPECT_EQ(QApplication::focusWidget(), home.sidebar());
    // Arrow keys choose at once.
    QTest::keyClick(home.sidebar(), Qt::Key_Down);
    // An arrow key adds a second action at once, without waiting for a pause.
    EXPECT_EQ(store.actions().size(), 2u);
}

TEST_F(EveryUser, RecordingAShortcutLeavesResetInPlace) {
    MemorySettings settings;
    GlobalShortcuts registry(settings, nullptr);
    testing::RecordingStore<prefshortcuts::State, prefshortcuts::Action> store({}, journal);
    PrefShortcutsView view(store.store(), registry);
    view.resize(560, 500);
    view.show();
    settle();
    // The fourth row; the view must list at least four shortcuts.
    const auto &row = view.rows()[3];
    // The reset button's position in view coordinates, compared after recording starts and again
    // after it stops.
    const QPoint before = row.reset->mapTo(&view, QPoint(0, 0));
    row.recorder->startRecording();
    settle();
    EXPECT_TRUE(row.recorder->recording());
    // Starting a recording must not move the reset button, nor may stopping it (checked below).
    EXPECT_EQ(row.reset->mapTo(&view, QPoint(0, 0)), before);
    testing::screenshot(&view, "every_user_shortcut_recording");
    row.recorder->stopRecording();
    settle();
    EXPECT_EQ(row.reset->mapTo(&view, QPoint(0, 0)), before);
}

TEST_F(EveryUser, WhileRecordingControlWIsRecordedNotTheWindowClosed) {
    MemorySettings settings;
    GlobalShortcuts registry(settings, nullptr);
    testing::RecordingStore<prefshortcuts::State, prefshortcuts::Action> store({}, journal);
    QtWindowOpener opener;
    // The view is opened through the opener, so the window's Control-W close applies to it.
    opener.define("settings.window",
                  {"Settings", [&] { return new PrefShortcutsView(store.store(), registry); }});
    opener.openWindow("settings.window");
    QWidget *window = opener.window("settings.window");
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto *view = window->findChild<PrefShortcutsView *>();
    ShortcutRecorder *recorder = view->rows()[3].recorder;
    recorder->startRecording();
    // Recording ends when the field loses the focus: the key goes once the field has it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return recorder->field()->hasFocus() && QApplication::activeWindow() == window; }));
    ASSERT_TRUE(recorder->recording());
    // While recording, Control-W must become the shortcut rather than close the window.
    QTest::keyClick(recorder->field(), Qt::Key_W, Qt::ControlModifier);
    settle();
    // The window is still open, and the recording has ended with one key.
    ASSERT_NE(opener.window("settings.window"), nullptr);
    EXPECT_FALSE(recorder->recording());
    const std::vector<prefshortcuts::Action> recorded{
        prefshortcuts::act::SetShortcut{view->rows()[3].name, KeyboardShortcut{13, 4096}}};
    EXPECT_EQ(store.actions(), recorded);
    // Not recording, Control-W closes the window.
    QTest::keyClick(recorder->field(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(opener.window("settings.window"), nullptr);
}

TEST_F(EveryUser, AFailedHandOverIsToldInTheWindowWhereItWasAsked) {
    // The notices hand reports over to this scheduler, so a report made on another thread is shown
    // on the GUI thread.
    QtScheduler main;
    HandOverNotices notices(main);
    QWidget window;
    auto *field = new QLineEdit(&window);
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    settle();
    // The reporter is copied into a worker thread and called there; join guarantees the report was
    // made before the test starts waiting.
    const HandOverReport report = notices.reporter();
    std::thread([report] {
        report(HandOverFailure{HandOverFailure::Kind::webPage,
                               "https://developer.example/help",
                               "xdg-open is not installed",
                               {}});
    }).join();
    // The notice appears only after the event loop runs the posted work, hence the wait of up to 5
    // seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.lastNotice() != nullptr; }, 5000));
    QMessageBox *notice = notices.lastNotice();
    // The notice must belong to the window that was active when the report came in.
    EXPECT_EQ(notice->parentWidget(), &window);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_NE(notice->informativeText().indexOf("https://developer.example/help"), -1);
    EXPECT_NE(notice->informativeText().indexOf("xdg-open is not installed"), -1);
    // Besides the address and the reason, the advice must mention xdg-utils.
    EXPECT_NE(notice->informativeText().indexOf("xdg-utils"), -1);
    testing::saveScreenshot(notice, "every_user_hand_over_failed");
    notice->close();

    // The accessibility settings page this desktop lacks is told in one sentence, said once.
    std::optional<HandOverFailure> settingsPage;
    // The failure callback runs before open returns, which is why the result is asserted straight
    // after.
    XdgUrlOpener([&](const HandOverFailure &f) {
        settingsPage = f;
    }).open("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    ASSERT_TRUE(settingsPage);
    // The phrase must appear exactly once, matched without regard to case; the full advice is
    // printed on failure.
    EXPECT_EQ(HandOverNotices::advice(*settingsPage).count("no such settings page", Qt::CaseInsensitive), 1)
        << HandOverNotices::advice(*settingsPage).toStdString();

    // Each kind says what to do.
    for (auto kind :
         {HandOverFailure::Kind::folder, HandOverFailure::Kind::mail, HandOverFailure::Kind::settingsPage}) {
        // For each remaining kind, the advice must include the reason given, and the headline must
        // not be empty.
        const QString advice = HandOverNotices::advice(HandOverFailure{kind, "x", "why", {"/tmp/t.log"}});
        EXPECT_NE(advice.indexOf("why"), -1);
        EXPECT_FALSE(HandOverNotices::headline(HandOverFailure{kind, "x", "why", {}}).isEmpty());
    }
}

TEST_F(EveryUser, EmptyListsSayWhetherNothingIsThereOrNothingCameBack) {
    // The Xcode releases: loading, then a fetch that gave none.
    testing::RecordingStore<xcodedownload::State, xcodedownload::Action> xcodeStore({}, journal);
    XcodeDownloadView xcode(xcodeStore.store());
    xcode.resize(600, 300);
    xcode.show();
    // While fetching, the list shows a note that begins with "Loading".
    xcodedownload::State loading;
    loading.fetching = true;
    xcode.render(loading);
    EXPECT_TRUE(xcode.listNote()->isVisible());
    EXPECT_TRUE(xcode.listNote()->text().startsWith("Loading"));
    // A default state, not fetching and with no releases, must say the list could not be fetched,
    // offer Retry, and hide the Download button.
    xcode.render(xcodedownload::State{});
    EXPECT_TRUE(xcode.listNote()->isVisible());
    EXPECT_NE(xcode.listNote()->text().indexOf("could not"), -1);
    EXPECT_TRUE(xcode.retryButton()->isVisible());
    EXPECT_FALSE(xcode.downloadButton()->isVisible()); // no lone arrow
    testing::screenshot(&xcode, "every_user_xcode_list_failed");

    // The installed runtimes.
    testing::RecordingStore<xcoderuntimes::State, xcoderuntimes::Action> runtimesStore({}, journal);
    // With an empty store, the installed list shows exactly this sentence.
    RuntimeInstallerView runtimes(runtimesStore.store());
    runtimes.resize(640, 500);
    runtimes.show();
    settle();
    EXPECT_TRUE(runtimes.installedNote()->isVisible());
    EXPECT_EQ(runtimes.installedNote()->text(), "No simulator runtime is installed.");
    // When the tool is missing, the note names the missing tool instead of saying nothing is
    // installed.
    runtimeinstaller::State noTool;
    noTool.xcrunMissing = true;
    runtimes.render(noTool);
    EXPECT_TRUE(runtimes.installedNote()->isVisible());
    EXPECT_NE(runtimes.installedNote()->text().indexOf("xcrun was not found"), -1);

    // The clean-up's detail pane, and a size that misses what could not be read.
    cleanfordeveloper::State clean;
    // Category 1 gets one folder whose last flag is set, and its size must then be marked partial.
    clean.items[1].folders = {{"iPhone 15", "/nowhere/a", 11000, {}, true}};
    testing::RecordingStore<cleanfordeveloper::State, cleanfordeveloper::Action> cleanStore(clean, journal);
    CleanForDeveloperView view(cleanStore.store());
    view.resize(640, 460);
    view.show();
    settle();
    // The default selection is category 0, which has no folders, so the note is shown in place of
    // rows.
    EXPECT_TRUE(view.foldersNote()->isVisible()); // category 0 lists nothing
    EXPECT_FALSE(view.foldersNote()->text().isEmpty());
    // The sidebar must fit its width, with no horizontal scroll bar.
    EXPECT_FALSE(view.sidebar()->horizontalScrollBar()->isVisible());
    testing::screenshot(&view, "every_user_clean_empty");
    // The new state is rendered directly on the view, not sent through the store.
    cleanfordeveloper::State second = clean;
    second.selectedIndex = 1;
    view.render(second);
    settle();
    EXPECT_FALSE(view.foldersNote()->isVisible());
    ASSERT_EQ(view.folderRows().size(), 1u);
    // Only the folder and the category with the set flag show "partial"; category 0 does not.
    EXPECT_NE(view.folderRows()[0]->sizeText().indexOf("partial"), -1);
    EXPECT_NE(view.categoryRow(1)->sizeLabel()->text().indexOf("partial"), -1);
    EXPECT_EQ(view.categoryRow(0)->sizeLabel()->text().indexOf("partial"), -1);
    testing::screenshot(&view, "every_user_clean_partial");
}

TEST_F(EveryUser, TheCookieFieldShowsItsWholePlaceholderAt640) {
    testing::RecordingStore<xcoderuntimes::State, xcoderuntimes::Action> store({}, journal);
    XcodeRuntimesView view(store.store());
    view.resize(640, 500);
    view.show();
    settle();
    auto *field = view.cookieView()->findChild<QLineEdit *>();
    ASSERT_TRUE(field);
    // The placeholder's width in pixels, in the field's own font.
    const int needed = field->fontMetrics().horizontalAdvance(field->placeholderText());
    // The line edit draws its text 2 pixels inside its contents on each side.
    EXPECT_GE(field->contentsRect().width() - 4, needed);
    // The cookie view must end within the window's width, so the field is not cut off at the
    // right.
    EXPECT_LE(view.cookieView()->geometry().right(), view.width());
    testing::screenshot(&view, "every_user_xcode_tab_640");
}

} // namespace
} // namespace tw::ui
