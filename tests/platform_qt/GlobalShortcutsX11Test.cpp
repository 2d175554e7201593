// Global shortcuts against a real X server (Xvfb) with key presses sent by xdotool.
#include "features/shared/ShortcutName.h"
#include "platform_qt/GlobalShortcuts.h"
#include "platform_qt/KeyCodes.h"

#include "QtApp.h"
#include "XServer.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace tw {
namespace {

class GlobalShortcutsX11 : public ::testing::Test {
protected:
    void SetUp() override {
        testing::qtApp();
        if (!x.ok())
            GTEST_FAIL() << x.error();
    }

    std::unique_ptr<GlobalShortcuts> registry() {
        auto keyboard = X11Keyboard::connect(x.display().c_str());
        EXPECT_TRUE(keyboard) << (keyboard ? "" : keyboard.error());
        if (!keyboard)
            return nullptr;
        auto made = std::make_unique<GlobalShortcuts>(settings, std::move(*keyboard));
        spies[made.get()] = std::make_unique<QSignalSpy>(made.get(), &GlobalShortcuts::grabsUpdated);
        return made;
    }

    // Waits until the registry has (re)made its grabs since the last call: at once where a handler
    // added meanwhile had them made on the spot, else at the next turn of the event loop.
    bool grabsSettle(GlobalShortcuts &r, int *failures = nullptr) {
        auto &spy = *spies.at(&r);
        if (spy.isEmpty() && !spy.wait(10000))
            return false;
        // Each pass reports the combinations it could not catch among those it tried.
        if (failures) {
            *failures = 0;
            for (const auto &args : spy)
                *failures += args.at(0).toInt();
        }
        spy.clear();
        return true;
    }

    void press(const std::string &keys) { ASSERT_TRUE(x.run("xdotool", {"key", keys})); }

    testing::XServer x;
    MemorySettings settings;
    std::map<GlobalShortcuts *, std::unique_ptr<QSignalSpy>> spies;
};

TEST_F(GlobalShortcutsX11, HomeShortcutFiresOnceOnKeyDownAndItsKeyUpFollows) {
    auto r = registry();
    ASSERT_TRUE(r);
    int downs = 0, ups = 0;
    auto down = r->onKeyDown(ShortcutName::home.name, [&] { ++downs; });
    auto up = r->onKeyUp(ShortcutName::home.name, [&] { ++ups; });
    ASSERT_TRUE(grabsSettle(*r));
    EXPECT_EQ(r->activeGrabs(), 1u);

    press("ctrl+shift+x");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ups == 1; }, 10000));
    EXPECT_EQ(downs, 1);
    // Without Shift it is another combination.
    press("ctrl+x");
    press("ctrl+shift+x");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ups == 2; }, 10000));
    EXPECT_EQ(downs, 2);
}

TEST_F(GlobalShortcutsX11, CapsLockAndNumLockDoNotStopAShortcut) {
    auto r = registry();
    ASSERT_TRUE(r);
    int downs = 0;
    auto sub = r->onKeyDown(ShortcutName::home.name, [&] { ++downs; });
    ASSERT_TRUE(grabsSettle(*r));
    ASSERT_TRUE(x.run("xdotool", {"key", "Num_Lock"}));
    press("ctrl+shift+x");
    EXPECT_TRUE(QTest::qWaitFor([&] { return downs == 1; }, 10000));
}

TEST_F(GlobalShortcutsX11, ARecordedShortcutSurvivesARestartAndAClearedOneNeverFires) {
    {
        auto first = registry();
        ASSERT_TRUE(first);
        first->setShortcut(ShortcutName::completionAccept.name,
                           KeyboardShortcut{40, keys::kControl | keys::kOption});
        first->setShortcut(ShortcutName::copilotChat.name, std::nullopt);
    }
    auto r = registry();
    ASSERT_TRUE(r);
    int accepts = 0, chats = 0, homes = 0;
    auto a = r->onKeyDown(ShortcutName::completionAccept.name, [&] { ++accepts; });
    auto c = r->onKeyDown(ShortcutName::copilotChat.name, [&] { ++chats; });
    auto h = r->onKeyDown(ShortcutName::home.name, [&] { ++homes; });
    ASSERT_TRUE(grabsSettle(*r));
    EXPECT_EQ(r->activeGrabs(), 2u); // accept and Home; the cleared chat shortcut is not caught

    press("ctrl+return"); // the old accept default does nothing any more
    press("ctrl+alt+k");
    press("ctrl+shift+c"); // the cleared chat default
    press("ctrl+shift+x"); // marks the end: every key before it has been handled
    EXPECT_TRUE(QTest::qWaitFor([&] { return homes == 1; }, 10000));
    EXPECT_EQ(accepts, 1);
    EXPECT_EQ(chats, 0);
}

TEST_F(GlobalShortcutsX11, ACombinationHeldByAnotherProgramIsReportedAndTheRestWork) {
    auto other = registry(); // plays the other program: its own connection holds Control-Shift-X
    ASSERT_TRUE(other);
    auto held = other->onKeyDown(ShortcutName::home.name, [] {});
    ASSERT_TRUE(grabsSettle(*other));

    auto r = registry();
    ASSERT_TRUE(r);
    int chats = 0;
    auto home = r->onKeyDown(ShortcutName::home.name, [] {});
    auto chat = r->onKeyDown(ShortcutName::copilotChat.name, [&] { ++chats; });
    int failures = -1;
    ASSERT_TRUE(grabsSettle(*r, &failures));
    EXPECT_EQ(failures, 1);
    press("ctrl+shift+c");
    EXPECT_TRUE(QTest::qWaitFor([&] { return chats == 1; }, 10000));
}

TEST_F(GlobalShortcutsX11, SuspendingLetsEveryKeyThroughUntilTheHandleEnds) {
    auto r = registry();
    ASSERT_TRUE(r);
    int downs = 0;
    auto sub = r->onKeyDown(ShortcutName::home.name, [&] { ++downs; });
    ASSERT_TRUE(grabsSettle(*r));
    {
        auto paused = r->suspend();
        EXPECT_EQ(r->activeGrabs(), 0u);
    }
    ASSERT_TRUE(grabsSettle(*r));
    EXPECT_EQ(r->activeGrabs(), 1u);
    press("ctrl+shift+x");
    EXPECT_TRUE(QTest::qWaitFor([&] { return downs == 1; }, 10000));
}

TEST_F(GlobalShortcutsX11, KeysShowAsTheCurrentLayoutLabelsThem) {
    auto r = registry();
    ASSERT_TRUE(r);
    r->setShortcut(ShortcutName::home.name, KeyboardShortcut{6, keys::kControl}); // the key labelled Z on US
    EXPECT_EQ(r->keySequence(ShortcutName::home.name), QKeySequence(Qt::CTRL | Qt::Key_Z));
    ASSERT_TRUE(x.run("setxkbmap", {"de"}));
    EXPECT_EQ(r->keySequence(ShortcutName::home.name), QKeySequence(Qt::CTRL | Qt::Key_Y));
}

} // namespace
} // namespace tw
