// Shows a recorded shortcut as the user's keyboard labels it: the key's character in the layout
// active now, with the shortcut's modifiers, as Qt key combinations for menus and hints.
#pragma once

#include "features/shared/KeyboardShortcut.h"

#include <QKeyCombination>
#include <QKeySequence>

#include <cstdint>
#include <optional>

namespace tw {

class X11Keyboard;

// The Qt key of an X key symbol (letters upper-cased); nothing for symbols without one.
std::optional<Qt::Key> qtKeyFromKeysym(std::uint32_t keysym);
// The X key symbol of a Qt key (letters lower-case); 0 when unknown.
std::uint32_t keysymFromQtKey(int key);

// The key of a stored key code as the current layout shows it: through `keyboard` when there is
// one, else as a US keyboard shows it. Nothing for codes outside 0...65535, keys we do not know
// and keys that give no character or named key.
std::optional<Qt::Key> keyEquivalent(int keyCode, const X11Keyboard *keyboard);

// The stored modifiers as Qt's: command -> Meta, control -> Control, option -> Alt, shift -> Shift.
Qt::KeyboardModifiers eventModifiers(int carbonModifiers);
// Qt's modifiers as the stored mask (the inverse of eventModifiers).
int carbonFromQt(Qt::KeyboardModifiers modifiers);

// Key equivalent plus modifiers; nothing when the key has no key equivalent.
std::optional<QKeySequence> keySequence(const KeyboardShortcut &shortcut, const X11Keyboard *keyboard);

} // namespace tw
