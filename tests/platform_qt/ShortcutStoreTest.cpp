/*
 * Tests how shortcuts are kept in settings. Each default is written as JSON text the first time it
 * is read, and a recorded shortcut keeps only the known modifier flags. A cleared shortcut is
 * stored as false, reset brings back defaults for the names given, and an entry that cannot be
 * decoded is left untouched. The last test converts modifiers between the stored mask, flag sets
 * and X masks.
 */
#include "platform_qt/ShortcutStore.h"
#include "features/shared/ShortcutName.h"
#include "platform_qt/KeyCodes.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

std::string stored(MemorySettings &s, const std::string &name) {
    return s.getString(ShortcutStore::settingsKey(name), "<none>");
}

TEST(ShortcutStore, FirstUseStoresEachDefaultAsJsonText) {
    struct Case {
        const ShortcutName *name;
        int code, mods;
    };
    const Case cases[] = {
        {&ShortcutName::command, 41, 4096},
        {&ShortcutName::commandNext, 45, 4096},
        {&ShortcutName::commandPre, 45, 4608},
        {&ShortcutName::home, 7, 4608},
        {&ShortcutName::completionSelectPre, 37, 4096},
        {&ShortcutName::completionSelectNext, 4, 4096},
        {&ShortcutName::completionAccept, 36, 4096},
        {&ShortcutName::completionReject, 51, 4096},
        {&ShortcutName::copilotChat, 8, 4608},
    };
    MemorySettings settings;
    ShortcutStore store(settings);
    for (const auto &c : cases) {
        // Constructing the store writes nothing; each entry first appears when shortcut() reads
        // it.
        EXPECT_EQ(stored(settings, c.name->name), "<none>") << "defined before first use: " << c.name->name;
        EXPECT_EQ(store.shortcut(c.name->name), (KeyboardShortcut{c.code, c.mods})) << c.name->name;
        auto decoded = ShortcutStore::decode(stored(settings, c.name->name));
        ASSERT_TRUE(decoded) << c.name->name;
        EXPECT_EQ(*decoded, (KeyboardShortcut{c.code, c.mods}));
    }
    // The exact text is checked, so field names and their order are part of the stored form.
    EXPECT_EQ(stored(settings, ShortcutName::command.name), R"({"carbonKeyCode":41,"carbonModifiers":4096})");
}

TEST(ShortcutStore, RecordedAndClearedShortcutsSurviveARestart) {
    MemorySettings settings;
    {
        ShortcutStore store(settings);
        store.shortcut(ShortcutName::completionAccept.name);
        // Option-Command-K, with a stray flag the stored form drops.
        store.set(ShortcutName::completionAccept.name,
                  KeyboardShortcut{40, keys::kOption | keys::kCommand | 1});
        store.set(ShortcutName::copilotChat.name, std::nullopt);
    }
    ShortcutStore restarted(settings);
    // The stray 1 is gone: only the known modifier bits of the recorded mask are kept.
    EXPECT_EQ(restarted.shortcut(ShortcutName::completionAccept.name), (KeyboardShortcut{40, 2304}));
    EXPECT_EQ(restarted.shortcut(ShortcutName::copilotChat.name), std::nullopt);
    EXPECT_FALSE(settings.getBool(ShortcutStore::settingsKey(ShortcutName::copilotChat.name), true));
    EXPECT_EQ(stored(settings, ShortcutName::copilotChat.name), "<none>"); // false, not text

    // The cleared entry goes back to its default, 8 with 4608.
    restarted.reset({ShortcutName::copilotChat.name});
    EXPECT_EQ(restarted.shortcut(ShortcutName::copilotChat.name), (KeyboardShortcut{8, 4608}));
    // Reset touches only the names it is given.
    EXPECT_EQ(restarted.shortcut(ShortcutName::completionAccept.name), (KeyboardShortcut{40, 2304}));
}

TEST(ShortcutStore, AnUnreadableEntryIsKeptAndGivesNoShortcut) {
    MemorySettings settings;
    settings.setString(ShortcutStore::settingsKey(ShortcutName::home.name), "{\"carbonKeyCode\":\"x\"}");
    ShortcutStore store(settings);
    // A wrongly typed field gives no shortcut rather than the default, and the bad text is not
    // overwritten.
    EXPECT_EQ(store.shortcut(ShortcutName::home.name), std::nullopt);
    EXPECT_EQ(stored(settings, ShortcutName::home.name), "{\"carbonKeyCode\":\"x\"}");
}

TEST(KeyCodes, ModifierFlagsAndMasksConvertBothWays) {
    // Caps Lock and numeric-pad flags have no place in the stored mask, so only Control and Shift
    // remain, as 4608.
    EXPECT_EQ(keys::carbonFromFlags(keys::controlFlag | keys::shiftFlag | keys::capsLockFlag |
                                    keys::numericPadFlag),
              4608);
    EXPECT_EQ(keys::flagsFromCarbon(4608), keys::controlFlag | keys::shiftFlag);
    EXPECT_EQ(keys::carbonFromFlags(keys::flagsFromCarbon(256 | 512 | 2048 | 4096)), 256 | 512 | 2048 | 4096);
    EXPECT_EQ(keys::xMaskFromCarbon(4608), keys::kXControl | keys::kXShift);
    // Lock and NumLock never change which shortcut a key press is.
    EXPECT_EQ(keys::carbonFromXMask(keys::kXControl | keys::kXLock | 16), 4096);
    EXPECT_EQ(keys::describe(7, 4608), "Control-Shift-X");
}

} // namespace
} // namespace tw
