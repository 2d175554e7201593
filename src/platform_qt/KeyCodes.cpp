/*
 * Translates the key codes and modifier masks stored for shortcuts to and from X and xkbcommon
 * terms. A fixed table pairs each stored key code with its XKB position name and its unshifted
 * US-layout keysym; the three lookups scan it linearly and return a pointer into it that stays
 * valid for the whole run. Each modifier function tests the four modifiers bit by bit, so anything
 * else in its input is dropped, and describe builds a log text from both.
 */
#include "platform_qt/KeyCodes.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <string>

namespace tw::keys {

namespace {

// Positional key codes of the original platform's keyboards, by physical key.
constexpr std::array kKeys{
    KeyInfo{0, "AC01", XKB_KEY_a},
    KeyInfo{1, "AC02", XKB_KEY_s},
    KeyInfo{2, "AC03", XKB_KEY_d},
    KeyInfo{3, "AC04", XKB_KEY_f},
    KeyInfo{4, "AC06", XKB_KEY_h},
    KeyInfo{5, "AC05", XKB_KEY_g},
    KeyInfo{6, "AB01", XKB_KEY_z},
    KeyInfo{7, "AB02", XKB_KEY_x},
    KeyInfo{8, "AB03", XKB_KEY_c},
    KeyInfo{9, "AB04", XKB_KEY_v},
    KeyInfo{10, "LSGT", XKB_KEY_less},
    KeyInfo{11, "AB05", XKB_KEY_b},
    KeyInfo{12, "AD01", XKB_KEY_q},
    KeyInfo{13, "AD02", XKB_KEY_w},
    KeyInfo{14, "AD03", XKB_KEY_e},
    KeyInfo{15, "AD04", XKB_KEY_r},
    KeyInfo{16, "AD06", XKB_KEY_y},
    KeyInfo{17, "AD05", XKB_KEY_t},
    KeyInfo{18, "AE01", XKB_KEY_1},
    KeyInfo{19, "AE02", XKB_KEY_2},
    KeyInfo{20, "AE03", XKB_KEY_3},
    KeyInfo{21, "AE04", XKB_KEY_4},
    KeyInfo{22, "AE06", XKB_KEY_6},
    KeyInfo{23, "AE05", XKB_KEY_5},
    KeyInfo{24, "AE12", XKB_KEY_equal},
    KeyInfo{25, "AE09", XKB_KEY_9},
    KeyInfo{26, "AE07", XKB_KEY_7},
    KeyInfo{27, "AE11", XKB_KEY_minus},
    KeyInfo{28, "AE08", XKB_KEY_8},
    KeyInfo{29, "AE10", XKB_KEY_0},
    KeyInfo{30, "AD12", XKB_KEY_bracketright},
    KeyInfo{31, "AD09", XKB_KEY_o},
    KeyInfo{32, "AD07", XKB_KEY_u},
    KeyInfo{33, "AD11", XKB_KEY_bracketleft},
    KeyInfo{34, "AD08", XKB_KEY_i},
    KeyInfo{35, "AD10", XKB_KEY_p},
    KeyInfo{36, "RTRN", XKB_KEY_Return},
    KeyInfo{37, "AC09", XKB_KEY_l},
    KeyInfo{38, "AC07", XKB_KEY_j},
    KeyInfo{39, "AC11", XKB_KEY_apostrophe},
    KeyInfo{40, "AC08", XKB_KEY_k},
    KeyInfo{41, "AC10", XKB_KEY_semicolon},
    KeyInfo{42, "BKSL", XKB_KEY_backslash},
    KeyInfo{43, "AB08", XKB_KEY_comma},
    KeyInfo{44, "AB10", XKB_KEY_slash},
    KeyInfo{45, "AB06", XKB_KEY_n},
    KeyInfo{46, "AB07", XKB_KEY_m},
    KeyInfo{47, "AB09", XKB_KEY_period},
    KeyInfo{48, "TAB", XKB_KEY_Tab},
    KeyInfo{49, "SPCE", XKB_KEY_space},
    KeyInfo{50, "TLDE", XKB_KEY_grave},
    KeyInfo{51, "BKSP", XKB_KEY_BackSpace},
    KeyInfo{53, "ESC", XKB_KEY_Escape},
    KeyInfo{65, "KPDL", XKB_KEY_KP_Decimal},
    KeyInfo{67, "KPMU", XKB_KEY_KP_Multiply},
    KeyInfo{69, "KPAD", XKB_KEY_KP_Add},
    KeyInfo{71, "NMLK", XKB_KEY_Num_Lock},
    KeyInfo{75, "KPDV", XKB_KEY_KP_Divide},
    KeyInfo{76, "KPEN", XKB_KEY_KP_Enter},
    KeyInfo{78, "KPSU", XKB_KEY_KP_Subtract},
    KeyInfo{81, "KPEQ", XKB_KEY_KP_Equal},
    KeyInfo{82, "KP0", XKB_KEY_KP_0},
    KeyInfo{83, "KP1", XKB_KEY_KP_1},
    KeyInfo{84, "KP2", XKB_KEY_KP_2},
    KeyInfo{85, "KP3", XKB_KEY_KP_3},
    KeyInfo{86, "KP4", XKB_KEY_KP_4},
    KeyInfo{87, "KP5", XKB_KEY_KP_5},
    KeyInfo{88, "KP6", XKB_KEY_KP_6},
    KeyInfo{89, "KP7", XKB_KEY_KP_7},
    KeyInfo{91, "KP8", XKB_KEY_KP_8},
    KeyInfo{92, "KP9", XKB_KEY_KP_9},
    KeyInfo{96, "FK05", XKB_KEY_F5},
    KeyInfo{97, "FK06", XKB_KEY_F6},
    KeyInfo{98, "FK07", XKB_KEY_F7},
    KeyInfo{99, "FK03", XKB_KEY_F3},
    KeyInfo{100, "FK08", XKB_KEY_F8},
    KeyInfo{101, "FK09", XKB_KEY_F9},
    KeyInfo{103, "FK11", XKB_KEY_F11},
    KeyInfo{105, "FK13", XKB_KEY_F13},
    KeyInfo{106, "FK16", XKB_KEY_F16},
    KeyInfo{107, "FK14", XKB_KEY_F14},
    KeyInfo{109, "FK10", XKB_KEY_F10},
    KeyInfo{111, "FK12", XKB_KEY_F12},
    KeyInfo{113, "FK15", XKB_KEY_F15},
    KeyInfo{114, "INS", XKB_KEY_Insert},
    KeyInfo{115, "HOME", XKB_KEY_Home},
    KeyInfo{116, "PGUP", XKB_KEY_Prior},
    KeyInfo{117, "DELE", XKB_KEY_Delete},
    KeyInfo{118, "FK04", XKB_KEY_F4},
    KeyInfo{119, "END", XKB_KEY_End},
    KeyInfo{120, "FK02", XKB_KEY_F2},
    KeyInfo{121, "PGDN", XKB_KEY_Next},
    KeyInfo{122, "FK01", XKB_KEY_F1},
    KeyInfo{123, "LEFT", XKB_KEY_Left},
    KeyInfo{124, "RGHT", XKB_KEY_Right},
    KeyInfo{125, "DOWN", XKB_KEY_Down},
    KeyInfo{126, "UP", XKB_KEY_Up},
};

} // namespace

// Linear search by stored code; a code with no table entry, such as 52, gives null.
const KeyInfo *byKeyCode(int keyCode) {
    for (const auto &k : kKeys)
        if (k.keyCode == keyCode)
            return &k;
    return nullptr;
}

// Exact, case-sensitive match on the position name: "AB02" finds code 7, "ab02" finds nothing.
const KeyInfo *byXkbName(std::string_view name) {
    for (const auto &k : kKeys)
        if (name == k.xkbName)
            return &k;
    return nullptr;
}

// Tries the keysym and its lowercase form, so XKB_KEY_A finds the same entry, code 0, as
// XKB_KEY_a; shifted symbols that are not case forms, such as XKB_KEY_exclam, find nothing.
const KeyInfo *byKeysym(std::uint32_t keysym) {
    std::uint32_t lower = xkb_keysym_to_lower(keysym);
    for (const auto &k : kKeys)
        if (k.keysym == lower || k.keysym == keysym)
            return &k;
    return nullptr;
}

// Keeps the four modifier bits: 256|512|1 gives 768.
int carbonMask(int mask) {
    return mask & (kCommand | kShift | kOption | kControl);
}

// Moves each of the four modifiers to its event-flag bit: kCommand|kShift (768) gives
// commandFlag|shiftFlag, 0x120000.
unsigned flagsFromCarbon(int carbon) {
    unsigned flags = 0;
    if (carbon & kCommand)
        flags |= commandFlag;
    if (carbon & kShift)
        flags |= shiftFlag;
    if (carbon & kOption)
        flags |= optionFlag;
    if (carbon & kControl)
        flags |= controlFlag;
    return flags;
}

// The inverse of flagsFromCarbon; capsLockFlag and numericPadFlag have no stored bit and are
// dropped.
int carbonFromFlags(unsigned flags) {
    int carbon = 0;
    if (flags & commandFlag)
        carbon |= kCommand;
    if (flags & shiftFlag)
        carbon |= kShift;
    if (flags & optionFlag)
        carbon |= kOption;
    if (flags & controlFlag)
        carbon |= kControl;
    return carbon;
}

// Option maps to Mod1 and command to Mod4: kCommand|kShift (768) gives kXMod4|kXShift, 65.
std::uint16_t xMaskFromCarbon(int carbon) {
    std::uint16_t mask = 0;
    if (carbon & kShift)
        mask |= kXShift;
    if (carbon & kControl)
        mask |= kXControl;
    if (carbon & kOption)
        mask |= kXMod1;
    if (carbon & kCommand)
        mask |= kXMod4;
    return mask;
}

// The inverse; Lock and every other X bit are ignored, so 65|2 still gives 768.
int carbonFromXMask(std::uint16_t mask) {
    int carbon = 0;
    if (mask & kXShift)
        carbon |= kShift;
    if (mask & kXControl)
        carbon |= kControl;
    if (mask & kXMod1)
        carbon |= kOption;
    if (mask & kXMod4)
        carbon |= kCommand;
    return carbon;
}

// Modifiers come first, in the fixed order Control, Option, Shift, Command whatever the mask's bit
// order, then the key.
std::string describe(int keyCode, int carbonModifiers) {
    std::string text;
    if (carbonModifiers & kControl)
        text += "Control-";
    if (carbonModifiers & kOption)
        text += "Option-";
    if (carbonModifiers & kShift)
        text += "Shift-";
    if (carbonModifiers & kCommand)
        text += "Command-";
    // A code outside the table is shown by number: code 52 with kControl gives "Control-key 52".
    const KeyInfo *key = byKeyCode(keyCode);
    if (!key)
        return text + "key " + std::to_string(keyCode);
    // The uppercase form of the US symbol is named, so code 7 with kControl|kShift gives
    // "Control-Shift-X", while code 50, having no case, gives "grave".
    char name[64] = {};
    xkb_keysym_get_name(xkb_keysym_to_upper(key->keysym), name, sizeof name);
    return text + name;
}

} // namespace tw::keys
