#include "app/EditorWindowPresence.h"

#include "QtApp.h"
#include "accessibility/InMemoryAccessibility.h"
#include "platform_qt/QtScheduler.h"

#include <QExposeEvent>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace tw::app {
namespace {

// A window gliding over the editor's (the caret overlay, without a compositor) exposes the uncovered
// pixels at each of its steps: nothing changed of the editor's window being on the screen, so nothing
// waits to be told. Leaving the screen still is told, once the window has settled.
TEST(EditorWindowPresence, ExposuresOfAWindowStillOnTheScreenWaitForNothing) {
    testing::qtApp();
    QtScheduler main;
    auto desktop = ax::InMemoryAccessibility::create(main);
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EditorWindowPresence presence(desktop, &window, ax::AXUIElement{}, nullptr);
    ASSERT_TRUE(presence.shown());

    for (int step = 0; step < 7; ++step) {
        QExposeEvent uncovered(QRegion(10 + step, 40, 1, 3));
        QCoreApplication::sendEvent(window.windowHandle(), &uncovered);
        EXPECT_FALSE(presence.settling()) << step;
    }
    EXPECT_TRUE(presence.shown());

    window.hide();
    EXPECT_TRUE(presence.settling());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !presence.shown(); }, 5000));
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return presence.shown(); }, 5000));
}

} // namespace
} // namespace tw::app
