// Where the global shortcuts live: one entry per name in the user defaults, holding the JSON text
// {"carbonKeyCode": n, "carbonModifiers": m}, or the boolean false for a shortcut the user cleared.
// No entry means the name was never defined; its first use stores the default.
#pragma once

#include "features/shared/KeyboardShortcut.h"
#include "features/shared/Settings.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tw {

class ShortcutStore {
public:
    // Prefix of every entry's key in the user defaults.
    static constexpr const char *kKeyPrefix = "GlobalShortcut_";

    explicit ShortcutStore(Settings &settings);

    static std::string settingsKey(const std::string &name) { return kKeyPrefix + name; }
    static std::string encode(const KeyboardShortcut &shortcut);
    // Nothing when the text is not such an object.
    static std::optional<KeyboardShortcut> decode(const std::string &text);
    // The default of one of the nine names; nothing for any other name.
    static std::optional<KeyboardShortcut> defaultShortcut(const std::string &name);

    // Creates the name on its first use in this process: stores its default when the user defaults
    // hold nothing for it; an existing entry (recorded or cleared) stays. Any thread.
    void define(const std::string &name);
    // The current shortcut; none when it was cleared (or its entry cannot be read). Defines first.
    std::optional<KeyboardShortcut> shortcut(const std::string &name);
    // Stores a recorded shortcut, or false for none.
    void set(const std::string &name, std::optional<KeyboardShortcut> shortcut);
    // Each name gets its default again.
    void reset(const std::vector<std::string> &names);

private:
    Settings &m_settings;
    std::mutex m_mutex;
    std::set<std::string> m_defined;
};

} // namespace tw
