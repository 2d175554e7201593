#include "ui/common/Color.h"

#include <gtest/gtest.h>

namespace tw::ui {
namespace {

TEST(ColorFromHex, ReadsHashAndZeroXFormsAndGivesClearForTheRest) {
    struct Case {
        const char *text;
        Rgba expected;
    };
    const Rgba clear{};
    const Case cases[] = {
        {"#FF0000", {1, 0, 0, 1}},
        {"  #ff000080\n", {1, 0, 0, 128 / 255.0}},
        {"0x00FF00", {0, 1, 0, 1}},
        {"0x00ff00ff", {0, 1, 0, 1}},
        {"#1234567", {0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0, 1}}, // the seventh digit is ignored
        {"#fff", clear},
        {"ff0000", clear},
        {"#gg0000", {0, 0, 0, 1}}, // an unreadable pair counts 0
        {"#+f0000", {15 / 255.0, 0, 0, 1}},
        {"#ff00", clear},
        {"", clear},
        {"0X00ff00", {0, 1, 0, 1}},    // upper-case prefix reads after lower-casing
        {"#ff0000zz", {1, 0, 0, 0}},   // an unreadable alpha pair counts 0 too
        {"#ff0000ffee", {1, 0, 0, 1}}, // characters after the last pair are ignored
    };
    for (const auto &c : cases)
        EXPECT_EQ(colorFromHex(c.text), c.expected) << '"' << c.text << '"';
}

} // namespace
} // namespace tw::ui
