/*
 * Checks the key-display conversions. Stored shortcuts (key code plus modifier mask) become Qt key
 * sequences, and unknown or out-of-range codes give none. Qt modifiers and keys convert to the
 * stored mask and keysyms and back.
 */
#include "platform_qt/KeyDisplay.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(KeyDisplay, RecordedShortcutsBecomeKeyEquivalentsWithTheirModifiers) {
    struct Case {
        KeyboardShortcut shortcut;
        std::optional<QKeySequence> expected;
    };
    const Case cases[] = {
        {{7, 4608}, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X)},
        {{41, 4096}, QKeySequence(Qt::CTRL | Qt::Key_Semicolon)},
        {{36, 4096}, QKeySequence(Qt::CTRL | Qt::Key_Return)},
        {{51, 4096}, QKeySequence(Qt::CTRL | Qt::Key_Backspace)},
        {{40, 2304}, QKeySequence(Qt::META | Qt::ALT | Qt::Key_K)},
        {{122, 0}, QKeySequence(Qt::Key_F1)},
        {{52, 4096}, std::nullopt},    // no key has this code
        {{70000, 4096}, std::nullopt}, // outside 0...65535
        {{-1, 4096}, std::nullopt},
    };
    // The key code goes into each failure message, so a failing row of the table can be told
    // apart.
    for (const auto &c : cases)
        EXPECT_EQ(keySequence(c.shortcut, nullptr), c.expected) << c.shortcut.carbonKeyCode;
}

TEST(KeyDisplay, QtModifiersMapToTheStoredMaskAndBack) {
    // Single flags and their combinations must each come back unchanged after the trip through
    // Qt's modifier flags.
    for (int mask : {0, 256, 512, 2048, 4096, 4608, 256 | 512 | 2048 | 4096})
        EXPECT_EQ(carbonFromQt(eventModifiers(mask)), mask);
    EXPECT_EQ(keysymFromQtKey(Qt::Key_X), 'x');
    EXPECT_EQ(qtKeyFromKeysym(keysymFromQtKey(Qt::Key_Return)), Qt::Key_Return);
}

} // namespace
} // namespace tw
