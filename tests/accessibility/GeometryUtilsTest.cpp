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

} // namespace
