#include "platform_qt/X11Keyboard.h"

#include "platform_qt/KeyCodes.h"
#include "support/Logger.h"

#include <xcb/xcb.h>
// xkb.h names a member "explicit"; keep the C++ keyword out of its way.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>
#include <vector>

namespace tw {

namespace {
constexpr std::uint8_t kMappingNotify = 34;

template <class T> struct Freed {
    T *p;
    ~Freed() { std::free(p); }
};
} // namespace

Result<std::unique_ptr<X11Keyboard>, std::string> X11Keyboard::connect(const char *display) {
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(display, &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        const char *name = display ? display : std::getenv("DISPLAY");
        return fail(std::string("cannot connect to the X display ") + (name ? name : "(DISPLAY is not set)"));
    }
    std::unique_ptr<X11Keyboard> keyboard(new X11Keyboard);
    keyboard->m_connection = connection;

    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    keyboard->m_root = it.data->root;

    std::uint8_t eventBase = 0, errorBase = 0;
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &eventBase,
                                     &errorBase))
        return fail(std::string("the X server has no keyboard extension (XKB)"));
    keyboard->m_xkbEventBase = eventBase;
    keyboard->m_deviceId = xkb_x11_get_core_keyboard_device_id(connection);
    keyboard->m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (keyboard->m_deviceId < 0 || !keyboard->m_context || !keyboard->loadKeymap())
        return fail(std::string("cannot read the keyboard's layout from the X server"));

    // Follow keyboard changes, and hear a held key as one press rather than press/release pairs.
    auto deviceSpec = static_cast<xcb_xkb_device_spec_t>(keyboard->m_deviceId);
    std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    xcb_xkb_select_events(connection, deviceSpec, events, 0, events, 0, 0, nullptr);
    auto flags =
        xcb_xkb_per_client_flags(connection, deviceSpec, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
    Freed<xcb_xkb_per_client_flags_reply_t> reply{xcb_xkb_per_client_flags_reply(connection, flags, nullptr)};
    return keyboard;
}

X11Keyboard::~X11Keyboard() {
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    if (m_context)
        xkb_context_unref(m_context);
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11Keyboard::loadKeymap() {
    xkb_keymap *keymap =
        xkb_x11_keymap_new_from_device(m_context, m_connection, m_deviceId, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return false;
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    m_keymap = keymap;
    return true;
}

int X11Keyboard::fileDescriptor() const {
    return xcb_get_file_descriptor(m_connection);
}

std::optional<std::uint8_t> X11Keyboard::keycodeFor(int keyCode) const {
    const keys::KeyInfo *key = keys::byKeyCode(keyCode);
    if (!key)
        return std::nullopt;
    xkb_keycode_t code = xkb_keymap_key_by_name(m_keymap, key->xkbName);
    if (code != XKB_KEYCODE_INVALID && code <= 255)
        return static_cast<std::uint8_t>(code);
    // A keymap without the usual key names: find the key that carries the US symbol instead.
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(m_keymap);
         kc <= xkb_keymap_max_keycode(m_keymap) && kc <= 255; ++kc) {
        const xkb_keysym_t *syms = nullptr;
        int n = xkb_keymap_key_get_syms_by_level(m_keymap, kc, 0, 0, &syms);
        for (int i = 0; i < n; ++i)
            if (syms[i] == key->keysym)
                return static_cast<std::uint8_t>(kc);
    }
    return std::nullopt;
}

std::optional<int> X11Keyboard::keyCodeOf(std::uint8_t xKeycode) const {
    const char *name = xkb_keymap_key_get_name(m_keymap, xKeycode);
    if (name)
        if (const keys::KeyInfo *key = keys::byXkbName(name))
            return key->keyCode;
    const xkb_keysym_t *syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(m_keymap, xKeycode, 0, 0, &syms) > 0)
        if (const keys::KeyInfo *key = keys::byKeysym(syms[0]))
            return key->keyCode;
    return std::nullopt;
}

std::uint32_t X11Keyboard::currentKeysym(int keyCode) const {
    const keys::KeyInfo *key = keys::byKeyCode(keyCode);
    if (!key)
        return 0;
    // Read afresh: the user may have switched layouts since the last event we handled.
    xkb_keymap *keymap =
        xkb_x11_keymap_new_from_device(m_context, m_connection, m_deviceId, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        TW_ERROR("Could not get keyboard layout data");
        return 0;
    }
    std::uint32_t sym = 0;
    xkb_keycode_t kc = xkb_keymap_key_by_name(keymap, key->xkbName);
    if (kc == XKB_KEYCODE_INVALID) {
        if (auto fallback = keycodeFor(keyCode))
            kc = *fallback;
    }
    if (kc != XKB_KEYCODE_INVALID) {
        xkb_state *state = xkb_x11_state_new_from_device(keymap, m_connection, m_deviceId);
        xkb_layout_index_t layout = state ? xkb_state_key_get_layout(state, kc) : 0;
        if (state)
            xkb_state_unref(state);
        if (layout == XKB_LAYOUT_INVALID)
            layout = 0;
        const xkb_keysym_t *syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, kc, layout, 0, &syms) > 0)
            sym = syms[0];
    }
    xkb_keymap_unref(keymap);
    return sym;
}

std::uint16_t X11Keyboard::numLockMask() const {
    auto cookie = xcb_get_modifier_mapping(m_connection);
    Freed<xcb_get_modifier_mapping_reply_t> reply{
        xcb_get_modifier_mapping_reply(m_connection, cookie, nullptr)};
    if (!reply.p)
        return 0;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply.p);
    int perModifier = reply.p->keycodes_per_modifier;
    for (int mod = 0; mod < 8; ++mod)
        for (int i = 0; i < perModifier; ++i) {
            xcb_keycode_t kc = codes[mod * perModifier + i];
            if (!kc)
                continue;
            const xkb_keysym_t *syms = nullptr;
            int n = xkb_keymap_key_get_syms_by_level(m_keymap, kc, 0, 0, &syms);
            for (int s = 0; s < n; ++s)
                if (syms[s] == XKB_KEY_Num_Lock)
                    return static_cast<std::uint16_t>(1u << mod);
        }
    return 0;
}

namespace {
std::vector<std::uint16_t> lockVariants(std::uint16_t modifiers, std::uint16_t numLock) {
    std::vector<std::uint16_t> all{modifiers, static_cast<std::uint16_t>(modifiers | keys::kXLock)};
    if (numLock) {
        all.push_back(modifiers | numLock);
        all.push_back(modifiers | numLock | keys::kXLock);
    }
    return all;
}
} // namespace

Result<void, std::string> X11Keyboard::grab(std::uint8_t keycode, std::uint16_t modifiers) {
    std::vector<xcb_void_cookie_t> cookies;
    for (auto mods : lockVariants(modifiers, numLockMask()))
        cookies.push_back(xcb_grab_key_checked(m_connection, 1, m_root, mods, keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    std::string failure;
    for (auto cookie : cookies) {
        Freed<xcb_generic_error_t> error{xcb_request_check(m_connection, cookie)};
        if (error.p && failure.empty())
            failure = error.p->error_code == XCB_ACCESS ? "another program holds this combination"
                                                        : "the X server refused the grab (error " +
                                                              std::to_string(error.p->error_code) + ")";
    }
    if (!failure.empty())
        return fail(failure);
    return {};
}

void X11Keyboard::ungrab(std::uint8_t keycode, std::uint16_t modifiers) {
    for (auto mods : lockVariants(modifiers, numLockMask()))
        xcb_ungrab_key(m_connection, keycode, m_root, mods);
    xcb_flush(m_connection);
}

Result<void, std::string> X11Keyboard::watchAllKeys() {
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(m_connection, &xcb_input_id);
    if (!ext || !ext->present)
        return fail(std::string("the X server has no input extension (XInput)"));
    // The version must be asked before XInput 2 events can be chosen; from 2.1 on, raw events also
    // come while another program holds a grab.
    auto version = xcb_input_xi_query_version(m_connection, 2, 2);
    Freed<xcb_input_xi_query_version_reply_t> reply{
        xcb_input_xi_query_version_reply(m_connection, version, nullptr)};
    if (!reply.p || reply.p->major_version < 2)
        return fail(std::string("the X server's input extension is older than XInput 2"));
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } choice{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
             XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    auto cookie = xcb_input_xi_select_events_checked(m_connection, m_root, 1, &choice.head);
    Freed<xcb_generic_error_t> error{xcb_request_check(m_connection, cookie)};
    if (error.p)
        return fail("the X server refused to show the keys (error " + std::to_string(error.p->error_code) +
                    ")");
    m_xinputOpcode = ext->major_opcode;
    return {};
}

void X11Keyboard::dispatch(const std::function<void(const KeyEvent &)> &onKey,
                           const std::function<void()> &onKeymapChanged) {
    bool keymapChanged = false;
    while (xcb_generic_event_t *raw = xcb_poll_for_event(m_connection)) {
        Freed<xcb_generic_event_t> event{raw};
        std::uint8_t type = raw->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            auto *key = reinterpret_cast<xcb_key_press_event_t *>(raw);
            if (onKey)
                onKey(KeyEvent{key->detail, key->state, type == XCB_KEY_PRESS});
        } else if (type == XCB_GE_GENERIC && m_xinputOpcode &&
                   reinterpret_cast<xcb_ge_generic_event_t *>(raw)->extension == m_xinputOpcode) {
            auto *key = reinterpret_cast<xcb_input_raw_key_press_event_t *>(raw);
            const bool press = key->event_type == XCB_INPUT_RAW_KEY_PRESS;
            if ((press || key->event_type == XCB_INPUT_RAW_KEY_RELEASE) && onKey && key->detail <= 255)
                onKey(KeyEvent{static_cast<std::uint8_t>(key->detail), 0, press, true});
        } else if (type == kMappingNotify) {
            keymapChanged = true;
        } else if (type == m_xkbEventBase) {
            std::uint8_t xkbType = raw->pad0; // the XKB event's own type
            if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY)
                keymapChanged = true;
        }
    }
    if (keymapChanged && loadKeymap() && onKeymapChanged)
        onKeymapChanged();
}

} // namespace tw
