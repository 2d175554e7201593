#include "accessibility/GeometryUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tw::ax;

namespace {

const ScreenLayout kOne{{Rect{0, 0, 1600, 1000}}, 0};
// A second screen left of and above the primary one holds the key window.
const ScreenLayout kTwo{{Rect{0, 0, 1600, 1000}, Rect{-1200, 1000, 1200, 800}}, 1};
const ScreenLayout kNone{};

TEST(GeometryUtils, ScreenFrames) {
    EXPECT_EQ(GeometryUtils::primaryScreenFrame(kTwo), (Rect{0, 0, 1600, 1000}));
    EXPECT_EQ(GeometryUtils::mainScreenFrame(kTwo), (Rect{-1200, 1000, 1200, 800}));
    EXPECT_EQ(GeometryUtils::primaryScreenFrame(kNone), Rect{});
    EXPECT_EQ(GeometryUtils::mainScreenFrame(kNone), Rect{});
    EXPECT_FALSE(GeometryUtils::primaryScreen(kNone));
    // The screen at the origin wins over the first of the list.
    const ScreenLayout reordered{{Rect{1600, 0, 800, 600}, Rect{0, 0, 1600, 1000}}, 0};
    EXPECT_EQ(GeometryUtils::primaryScreen(reordered), (Rect{0, 0, 1600, 1000}));
    EXPECT_EQ(GeometryUtils::primaryScreenFrame(reordered), (Rect{1600, 0, 800, 600}));
    const ScreenLayout noneAtOrigin{{Rect{5, 0, 800, 600}, Rect{0, 1, 10, 10}}, std::nullopt};
    EXPECT_EQ(GeometryUtils::primaryScreen(noneAtOrigin), (Rect{5, 0, 800, 600}));
}

TEST(GeometryUtils, FlipPoint) {
    struct Case {
        const ScreenLayout *layout;
        Point in;
        Point out;
    };
    const Case cases[] = {
        {&kOne, {10, 20}, {10, 20}},
        {&kOne, {10, -20}, {10, 980}},
        // Main screen at (-1200, 1000) of height 800: its top edge is at accessibility y -800.
        {&kTwo, {-1100, -700}, {100, 100}},
        {&kTwo, {-1100, 50}, {100, 850}},
        {&kNone, {10, 20}, {10, 20}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(GeometryUtils::flipPoint(c.in, *c.layout), c.out) << c.in.x << "," << c.in.y;
    }
    const auto nan = GeometryUtils::flipPoint({1, std::numeric_limits<double>::quiet_NaN()}, kOne);
    EXPECT_EQ(nan.x, 1);
    EXPECT_TRUE(std::isnan(nan.y));
}

TEST(GeometryUtils, FlipRectUsesOnlyThePrimaryScreenHeight) {
    EXPECT_EQ(GeometryUtils::flipRect({100, 200, 50, 30}, kOne), (Rect{100, 770, 50, 30}));
    EXPECT_EQ(GeometryUtils::flipRect({100, 200, 50, 30}, kTwo), (Rect{100, 770, 50, 30}));
    EXPECT_EQ(GeometryUtils::flipRect({100, 200, 50, 30}, kNone), (Rect{100, -230, 50, 30}));
    EXPECT_EQ(GeometryUtils::flipRect({100, 200, 50, -30}, kOne), (Rect{100, 770, 50, -30}));
}

// The X server's layout of two monitors aligned at the bottom: 1024x768 at +0+312 beside a 1920x1080
// primary at +1024+0, flipped over the desktop's bottom (1080), the primary first and main. At
// scale 2 each monitor keeps its origin and halves its size in points.
ScreenLayout bottomAligned(double scale) {
    ScreenLayout layout;
    layout.frames = {Rect{1024, 1080 - 1080 / scale, 1920 / scale, 1080 / scale},
                     Rect{0, 1080 - 312 - 768 / scale, 1024 / scale, 768 / scale}};
    layout.pixelFrames = {Rect{1024, 0, 1920, 1080}, Rect{0, 312, 1024, 768}};
    layout.flipHeight = 1080;
    layout.main = 0;
    return layout;
}

TEST(GeometryUtils, TheLayoutsFlipHeightServesEveryMonitorWhateverItsOriginOrHeight) {
    const ScreenLayout layout = bottomAligned(1);
    EXPECT_EQ(GeometryUtils::flipHeight(layout), 1080);
    // Flipping is its own inverse, and a pixel of the smaller monitor stays on it.
    const Rect onSmall{100, 1000, 8, 3};
    const Rect placed = GeometryUtils::flipRect(onSmall, layout);
    EXPECT_EQ(placed, (Rect{100, 77, 8, 3}));
    EXPECT_EQ(GeometryUtils::flipRect(placed, layout), onSmall);
    EXPECT_EQ(GeometryUtils::screenAt({placed.x, placed.y}, layout), 1u);
    // In the main screen's (the primary's) view: its top-left corner is (1024, 0).
    EXPECT_EQ(GeometryUtils::flipPoint({1100, 500}, layout), (Point{76, 500}));
    EXPECT_EQ(GeometryUtils::flipPoint({100, 1000}, layout), (Point{-924, 1000}));
    // Without a flip height, the primary screen's height (a layout that puts it at the origin).
    EXPECT_EQ(GeometryUtils::flipHeight(kTwo), 1000);
}

TEST(GeometryUtils, PixelsBecomePointsOnTheMonitorThatShowsThem) {
    struct Case {
        double scale;
        Rect pixels;
        Point on;
        Rect points;
    };
    const Case cases[] = {
        // At scale 1 pixels are points.
        {1, {100, 1000, 16, 32}, {100, 990}, {100, 1000, 16, 32}},
        // At scale 2 each monitor keeps its origin: the smaller one's (0, 312), the primary's (1024, 0).
        {2, {100, 1000, 16, 32}, {100, 990}, {50, 656, 8, 16}},
        {2, {1100, 500, 16, 32}, {1100, 490}, {1062, 250, 8, 16}},
        // The point that decides is the middle of the line: a line whose bottom edge is the other
        // monitor's pixel still counts on its own (a caret at x 1023 whose line runs on).
        {2, {1020, 400, 16, 32}, {1020, 390}, {510, 356, 8, 16}},
        // Off every monitor: the nearest one's mapping.
        {2, {3000, 10, 4, 4}, {3000, 10}, {2012, 5, 2, 2}},
    };
    for (const auto &c : cases) {
        const Rect got = GeometryUtils::fromPixels(c.pixels, c.on, bottomAligned(c.scale));
        EXPECT_EQ(got, c.points) << "scale " << c.scale << " at " << c.pixels.x << "," << c.pixels.y << ": "
                                 << got.x << "," << got.y << " " << got.width << "x" << got.height;
    }
    // A layout without pixel frames takes accessibility coordinates as points.
    EXPECT_EQ(GeometryUtils::fromPixels({10, 20, 30, 40}, {10, 20}, kTwo), (Rect{10, 20, 30, 40}));
}

} // namespace
