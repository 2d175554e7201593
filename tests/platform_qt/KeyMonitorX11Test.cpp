// The desktop-wide key watch against a real X server (Xvfb) with key presses sent by xdotool.
#include "platform_qt/KeyCodes.h"
#include "platform_qt/KeyMonitor.h"

#include "QtApp.h"
#include "XServer.h"

#include <QSocketNotifier>
#include <QTest>
#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(KeyMonitorX11, SeesEscapeThatAnotherProgramReceivesAndOnlyWhileSubscribed) {
    testing::qtApp();
    testing::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    auto monitor = KeyMonitor::create(x.display().c_str());
    ASSERT_TRUE(monitor->watching());

    // Another program holds Escape with a grab: the key goes to it, and the watch still sees it.
    auto other = X11Keyboard::connect(x.display().c_str());
    ASSERT_TRUE(other) << other.error();
    auto escape = (*other)->keycodeFor(KeyMonitor::kEscape);
    ASSERT_TRUE(escape);
    ASSERT_TRUE((*other)->grab(*escape, 0)) << "a watch must not take the key";
    bool otherGotIt = false;
    QSocketNotifier otherEvents((*other)->fileDescriptor(), QSocketNotifier::Read);
    QObject::connect(&otherEvents, &QSocketNotifier::activated, [&] {
        (*other)->dispatch(
            [&](const X11Keyboard::KeyEvent &e) { otherGotIt |= e.press && e.keycode == *escape; }, nullptr);
    });

    int escapes = 0, spaces = 0;
    auto onEscape = monitor->onKeyDown(KeyMonitor::kEscape, [&] { ++escapes; });
    auto onSpace = monitor->onKeyDown(49, [&] { ++spaces; });
    ASSERT_TRUE(x.run("xdotool", {"key", "a", "Escape"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return escapes == 1 && otherGotIt; }, 10000));
    EXPECT_EQ(spaces, 0);

    // After the handle ends, Escape runs nothing; the space key's watch goes on.
    onEscape.cancel();
    ASSERT_TRUE(x.run("xdotool", {"key", "Escape", "space"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return spaces == 1; }, 10000));
    EXPECT_EQ(escapes, 1);
}

TEST(KeyMonitorX11, WithoutAnXServerItWatchesNothingAndKeepsRunning) {
    testing::qtApp();
    auto monitor = KeyMonitor::create(":999999");
    EXPECT_FALSE(monitor->watching());
    auto handle = monitor->onKeyDown(KeyMonitor::kEscape, [] {});
    EXPECT_TRUE(handle.active());
}

} // namespace
} // namespace tw
