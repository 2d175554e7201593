/*
 * Tests QtWindowOpener through its public calls. Each identifier is defined with a title and a
 * factory; openWindow builds a window only while none is open for that identifier, and otherwise
 * brings the existing one back as it was left. Closing a window removes it from the opener, so the
 * next open builds a new one. Unknown identifiers do nothing. Each test calls testing::qtApp()
 * before it makes any widget.
 */
#include "ui/common/QtWindowOpener.h"

#include "QtApp.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

TEST(WindowOpener, OneWindowPerIdentifierBroughtToFrontAsTheUserLeftIt) {
    testing::qtApp();
    QtWindowOpener opener;
    int made = 0;
    // The factory counts its calls in made, so that the check at the end can prove the second and
    // third opens reused the window instead of building one.
    opener.define("menu.clean", {"Clean For Developer", [&] {
                                     ++made;
                                     return new QLabel("clean");
                                 }});
    opener.openWindow("menu.clean");
    QWidget *window = opener.window("menu.clean");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Clean For Developer");
    // A label this small asks for less than 320 x 320, so it gets exactly that size.
    EXPECT_EQ(window->size(), QSize(320, 320));
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred, frame and all, once the window manager has framed it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (window->frameGeometry().center() - screen.center()).manhattanLength() <= 4; }, 5000))
        << window->frameGeometry().x() << "," << window->frameGeometry().y();

    // The user's own size and place: reopening must keep them, not put the window back to 320 x
    // 320 and centred.
    window->resize(500, 400);
    window->move(10, 20);
    opener.openWindow("menu.clean");
    EXPECT_EQ(opener.window("menu.clean"), window);
    EXPECT_EQ(window->size(), QSize(500, 400));
    EXPECT_EQ(window->pos(), QPoint(10, 20));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(opener.openCount(), 1u);

    // A minimised window comes back restored, not merely raised.
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    opener.openWindow("menu.clean");
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(500, 400));
}

TEST(WindowOpener, AClosedWindowLeavesTheTableAndComesBackNew) {
    testing::qtApp();
    QtWindowOpener opener;
    opener.define("menu.home", {"Home", [] {
                                    auto *big = new QLabel("home");
                                    big->setMinimumSize(900, 700);
                                    return big;
                                }});
    opener.openWindow("menu.home");
    // A QPointer becomes null when the widget is deleted, which lets the wait below see the window
    // released.
    QPointer<QWidget> first = opener.window("menu.home");
    ASSERT_TRUE(first);
    // The content asks for more than 320 x 320: it gets it as far as the screen holds (800 x 800
    // offscreen), and scrolls sideways for the rest.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    const QRect area = first->screen()->availableGeometry();
    // Once the frame is known the window is fitted again with it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(first->frameGeometry()); }, 5000));
    // If the area were 800 x 800 and the frame added 0 x 30, the bound would be 800 x 770 and 900
    // x 700 would become 800 x 700.
    const QSize frame = first->frameGeometry().size() - first->size();
    EXPECT_EQ(first->size(), QSize(900, 700).boundedTo(area.size() - frame));
    // The label keeps its full width inside the narrower window; the rest is reached by scrolling.
    EXPECT_EQ(first->findChild<QLabel *>()->width(), 900);
    first->close();
    EXPECT_EQ(opener.window("menu.home"), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000)); // released after closing

    opener.openWindow("menu.home");
    EXPECT_NE(opener.window("menu.home"), nullptr);
    // Two builds: the reopen after the close did not find the old window.
    EXPECT_EQ(opener.created(), 2);
}

TEST(WindowOpener, UnknownIdentifiersAreIgnoredAndQuitRunsItsHook) {
    testing::qtApp();
    QtWindowOpener opener;
    // Nothing was defined under this identifier, so no window is made.
    opener.openWindow("no.such.window");
    EXPECT_EQ(opener.openCount(), 0u);
    bool quit = false;
    // quit() runs whatever hook was set here.
    opener.setQuit([&] { quit = true; });
    opener.quit();
    EXPECT_TRUE(quit);
}

} // namespace
} // namespace tw::ui
