// The keyboard's key codes as shortcuts store them (the positional virtual key codes of the
// original platform), the position each stands for on an X keyboard (its XKB key name), the key
// symbol it carries on a US layout, and the modifier masks of the stored form.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::keys {

struct KeyInfo {
    int keyCode;          // the stored (virtual) key code
    const char *xkbName;  // the key's position, as XKB names it ("AB02" is the key labelled X on US)
    std::uint32_t keysym; // what that key gives on a US layout, unshifted
};

// Lookups in the fixed table; null when the key is not in it.
const KeyInfo *byKeyCode(int keyCode);
const KeyInfo *byXkbName(std::string_view name);
const KeyInfo *byKeysym(std::uint32_t keysym); // letters match in either case

// The stored modifier mask.
inline constexpr int kCommand = 256;
inline constexpr int kShift = 512;
inline constexpr int kOption = 2048;
inline constexpr int kControl = 4096;
// Only these four count; other bits are dropped.
int carbonMask(int mask);

// Modifier flags in the bit layout of the original platform's event flags.
enum ModifierFlag : unsigned {
    capsLockFlag = 1u << 16,
    shiftFlag = 1u << 17,
    controlFlag = 1u << 18,
    optionFlag = 1u << 19,
    commandFlag = 1u << 20,
    numericPadFlag = 1u << 21,
};
unsigned flagsFromCarbon(int carbon);
// Keeps exactly command, shift, option and control.
int carbonFromFlags(unsigned flags);

// X core modifier masks: Shift, Lock, Control, Mod1 (Alt: option), Mod4 (Super: command).
inline constexpr std::uint16_t kXShift = 1, kXLock = 2, kXControl = 4, kXMod1 = 8, kXMod4 = 64;
std::uint16_t xMaskFromCarbon(int carbon);
// Only Shift, Control, Mod1 and Mod4 count.
int carbonFromXMask(std::uint16_t mask);

// Readable form of a shortcut for logs ("Control-Shift-X" style, with the US key name).
std::string describe(int keyCode, int carbonModifiers);

} // namespace tw::keys
