/*
 * Converts between keysyms, stored shortcuts and Qt keys and modifiers for menus. kNamedKeys pairs
 * the keys without a printable character with their Qt key, function keys map by offset and the
 * rest by character. keyEquivalent takes the keysym from the given keyboard, or else from the US
 * table, and keySequence joins the resulting key with the converted modifiers.
 */
#include "platform_qt/KeyDisplay.h"

#include "platform_qt/KeyCodes.h"
#include "platform_qt/X11Keyboard.h"

#include <QChar>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <utility>

namespace tw {

namespace {
constexpr std::array<std::pair<std::uint32_t, Qt::Key>, 18> kNamedKeys{{
    {XKB_KEY_Return, Qt::Key_Return},
    {XKB_KEY_KP_Enter, Qt::Key_Enter},
    {XKB_KEY_BackSpace, Qt::Key_Backspace},
    {XKB_KEY_Tab, Qt::Key_Tab},
    {XKB_KEY_Escape, Qt::Key_Escape},
    {XKB_KEY_Delete, Qt::Key_Delete},
    {XKB_KEY_Insert, Qt::Key_Insert},
    {XKB_KEY_Home, Qt::Key_Home},
    {XKB_KEY_End, Qt::Key_End},
    {XKB_KEY_Prior, Qt::Key_PageUp},
    {XKB_KEY_Next, Qt::Key_PageDown},
    {XKB_KEY_Left, Qt::Key_Left},
    {XKB_KEY_Right, Qt::Key_Right},
    {XKB_KEY_Up, Qt::Key_Up},
    {XKB_KEY_Down, Qt::Key_Down},
    {XKB_KEY_Num_Lock, Qt::Key_NumLock},
    {XKB_KEY_space, Qt::Key_Space},
    {XKB_KEY_Help, Qt::Key_Help},
}};
} // namespace

std::optional<Qt::Key> qtKeyFromKeysym(std::uint32_t keysym) {
    // Zero, which keyEquivalent keeps when it finds no symbol, is no key.
    if (keysym == 0)
        return std::nullopt;
    for (const auto &[sym, key] : kNamedKeys)
        if (sym == keysym)
            return key;
    // F keys map by offset: XKB_KEY_F5 is four past F1 and gives Qt::Key_F5.
    if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F35)
        return static_cast<Qt::Key>(Qt::Key_F1 + (keysym - XKB_KEY_F1));
    // Any other symbol becomes its uppercase character, which for Latin letters is Qt's key value:
    // XKB_KEY_a gives 0x41, Qt::Key_A.
    std::uint32_t ch = xkb_keysym_to_utf32(xkb_keysym_to_upper(keysym));
    // Control characters and nothing-at-all are not keys a menu can show.
    if (ch < 0x20 || ch == 0x7f)
        return std::nullopt;
    // Characters in the 16-bit range are uppercased again by Qt's rules; those above it keep
    // xkbcommon's case.
    if (ch <= 0xffff)
        ch = QChar(static_cast<char16_t>(ch)).toUpper().unicode();
    return static_cast<Qt::Key>(ch);
}

std::uint32_t keysymFromQtKey(int key) {
    for (const auto &[sym, k] : kNamedKeys)
        if (k == key)
            return sym;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XKB_KEY_F1 + (key - Qt::Key_F1);
    // Printable ASCII maps to the lowercase keysym, since those keysyms equal their code points:
    // Qt::Key_A (0x41) gives XKB_KEY_a. Space is handled by the table.
    if (key > 0x20 && key < 0x7f)
        return xkb_keysym_to_lower(static_cast<std::uint32_t>(key));
    // Other characters go through xkbcommon's Unicode mapping; anything else, such as a Qt special
    // key missing from the table, gives 0.
    if (key > 0x7f && key <= 0x10ffff)
        return xkb_utf32_to_keysym(static_cast<std::uint32_t>(key));
    return 0;
}

std::optional<Qt::Key> keyEquivalent(int keyCode, const X11Keyboard *keyboard) {
    if (keyCode < 0 || keyCode > 65535)
        return std::nullopt;
    std::uint32_t sym = 0;
    // With a keyboard its currentKeysym for the code is used; without one, the table's US symbol,
    // and a code outside the table keeps 0 and yields no key.
    if (keyboard) {
        sym = keyboard->currentKeysym(keyCode);
    } else if (const keys::KeyInfo *key = keys::byKeyCode(keyCode)) {
        sym = key->keysym;
    }
    return qtKeyFromKeysym(sym);
}

Qt::KeyboardModifiers eventModifiers(int carbon) {
    Qt::KeyboardModifiers mods;
    if (carbon & keys::kCommand)
        mods |= Qt::MetaModifier;
    if (carbon & keys::kControl)
        mods |= Qt::ControlModifier;
    if (carbon & keys::kOption)
        mods |= Qt::AltModifier;
    if (carbon & keys::kShift)
        mods |= Qt::ShiftModifier;
    return mods;
}

int carbonFromQt(Qt::KeyboardModifiers mods) {
    int carbon = 0;
    if (mods & Qt::MetaModifier)
        carbon |= keys::kCommand;
    if (mods & Qt::ControlModifier)
        carbon |= keys::kControl;
    if (mods & Qt::AltModifier)
        carbon |= keys::kOption;
    if (mods & Qt::ShiftModifier)
        carbon |= keys::kShift;
    return carbon;
}

// No sequence when the key code resolves to no key; the modifiers never make it fail.
std::optional<QKeySequence> keySequence(const KeyboardShortcut &shortcut, const X11Keyboard *keyboard) {
    auto key = keyEquivalent(shortcut.carbonKeyCode, keyboard);
    if (!key)
        return std::nullopt;
    return QKeySequence(QKeyCombination(eventModifiers(shortcut.carbonModifiers), *key));
}

} // namespace tw
