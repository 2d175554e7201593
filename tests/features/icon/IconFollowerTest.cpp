#include "features/icon/IconFollower.h"
#include "accessibility/DesktopFixture.h"
#include "features/icon/TarnwickIconFeature.h"
#include "testing/TestStore.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::icon;

namespace {

const ax::ScreenLayout kScreen{{ax::Rect{0, 0, 1440, 900}}, 0};

struct RecordingWindow : IconWindow {
    std::vector<ax::Rect> frames;
    std::vector<bool> shown;
    std::vector<bool> windowShown;
    void setFrame(const ax::Rect &f) override { frames.push_back(f); }
    void setShown(bool s) override { shown.push_back(s); }
    void setEditorWindowShown(bool s) override { windowShown.push_back(s); }
};

TEST(IconFrame, SquareAsTallAsTheMarkSixPointsToItsLeft) {
    auto f = iconFrame(ax::Point{500, 100}, ax::Size{80, 16}, kScreen);
    EXPECT_EQ(f.x, 478);
    EXPECT_EQ(f.width, 16);
    EXPECT_EQ(f.height, 16);
    EXPECT_EQ(f.y, 900 - 100 - 16); // flipped to a bottom-left origin
    auto none = iconFrame(std::nullopt, ax::Size{80, 16}, kScreen);
    EXPECT_EQ(none.x, -6);
    EXPECT_EQ(none.width, 0);
}

TEST(IconFollower, FollowsTheMarkAtMostEveryFifthOfASecondAndHidesWithTheEditor) {
    ax::testing::Desktop d;
    auto hub = ax::ActiveApplication::create(d.platform());
    ax::XcodeModel xcode{d.desktop, {.document = "file:///p/main.c", .text = "int x;\n"}};
    auto other = d.desktop->launch("org.example.Other", "Other");
    auto own = d.desktop->launch("fun.orvenna.Tarnwick", "Tarnwick");
    RecordingWindow window;
    auto place = followLocationMark(*hub, d.main, window, [] { return kScreen; });
    auto show = followActivation(*hub, d.main, window, "fun.orvenna.Tarnwick");

    xcode.activate();
    xcode.focusEditor();
    xcode.type("a");
    d.settle();
    xcode.type("b"); // inside the window: held back, the latest kept
    xcode.type("c");
    d.settle();
    ASSERT_EQ(window.frames.size(), 1u);
    d.main.advance(0.2);
    d.settle();
    EXPECT_EQ(window.frames.size(), 2u);
    auto mark = xcode.locationMark();
    EXPECT_EQ(window.frames.back(), iconFrame(mark.position(), mark.size(), kScreen));

    d.desktop->activate(own.processIdentifier); // this application: unchanged
    d.settle();
    d.desktop->activate(other.processIdentifier);
    d.settle();
    xcode.activate();
    d.settle();
    EXPECT_EQ(window.shown, (std::vector<bool>{true, false, true}));
}

TEST(IconFrame, StaysOnTheScreenOfAMarkAtItsLeftEdge) {
    // Two screens side by side, the second with a panel 30 points wide along its left edge.
    const ax::ScreenLayout two{{ax::Rect{0, 0, 1440, 900}, ax::Rect{1440, 0, 1280, 900}},
                               0,
                               {ax::Rect{0, 0, 1440, 900}, ax::Rect{1470, 0, 1250, 900}}};
    EXPECT_EQ(iconFrame(ax::Point{2, 100}, ax::Size{80, 16}, two).x, 0);
    EXPECT_EQ(iconFrame(ax::Point{1475, 100}, ax::Size{80, 16}, two).x, 1470);
    EXPECT_EQ(iconFrame(ax::Point{1500, 100}, ax::Size{80, 16}, two).x, 1478); // fits: its own place
    // At the bottom of the screen it stays above the bottom edge.
    EXPECT_EQ(iconFrame(ax::Point{500, 890}, ax::Size{80, 16}, two).y, 0);
}

TEST(IconFollower, GoesWithTheEditorsWindowAndAwayWhileTheWindowIsOffTheScreen) {
    ax::testing::Desktop d;
    auto hub = ax::ActiveApplication::create(d.platform());
    ax::XcodeModel xcode{d.desktop, {.document = "file:///p/main.c", .text = "int x;\n"}};
    RecordingWindow window;
    auto follow = followEditorWindow(
        *hub, d.main, window, [] { return kScreen; },
        [&]() -> std::optional<ax::AXUIElement> { return xcode.locationMark(); });
    xcode.activate();
    d.settle();
    // The editor coming forward places the icon at its mark.
    ASSERT_EQ(window.frames.size(), 1u);
    auto g = xcode.geometry();
    g.markFrame.x += 40;
    xcode.setGeometry(g);
    d.desktop->post(xcode.window(), ax::notification::windowMoved);
    d.settle();
    auto mark = xcode.locationMark();
    ASSERT_EQ(window.frames.size(), 2u);
    EXPECT_EQ(window.frames.back(), iconFrame(mark.position(), mark.size(), kScreen));
    d.desktop->post(xcode.window(), ax::notification::windowHidden);
    d.settle();
    EXPECT_EQ(window.frames.size(), 2u); // not placed while away
    d.desktop->post(xcode.window(), ax::notification::windowShown);
    d.settle();
    EXPECT_EQ(window.frames.size(), 3u);
    EXPECT_EQ(window.windowShown, (std::vector<bool>{true, false, true}));
}

TEST(TarnwickIconFeature, SetupStartsBothFollowersForTheLifeOfTheStore) {
    int started = 0, stopped = 0;
    auto follower = [&] {
        ++started;
        return Subscription([&] { ++stopped; });
    };
    Deps deps{follower, follower};
    {
        tw::testing::TestStore<State, Action> store(
            {}, [deps](State &s, const Action &a) { return reduce(s, a, deps); });
        store.send(act::Setup{});
        EXPECT_EQ(started, 2);
        EXPECT_EQ(stopped, 0);
        store.send(act::InProgress{true}, [](State &s) { s.inProgress = true; });
        store.skipInFlightEffects();
    }
    EXPECT_EQ(stopped, 2);
}

} // namespace
