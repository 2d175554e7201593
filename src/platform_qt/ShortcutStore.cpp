#include "platform_qt/ShortcutStore.h"

#include "features/shared/ShortcutName.h"
#include "platform_qt/KeyCodes.h"
#include "support/Logger.h"

#include <nlohmann/json.hpp>

namespace tw {

namespace {
// A text no stored entry can hold, to tell "no text here" from any real text.
constexpr const char *kNoText = "\x01no-text\x01";

enum class Entry { none, cleared, text };

Entry entryKind(Settings &settings, const std::string &key, std::string &text) {
    text = settings.getString(key, kNoText);
    if (text != kNoText)
        return Entry::text;
    // A stored false reads as false whatever the fallback; nothing stored reads as the fallback.
    if (!settings.getBool(key, true))
        return Entry::cleared;
    return Entry::none;
}
} // namespace

ShortcutStore::ShortcutStore(Settings &settings) : m_settings(settings) {}

std::string ShortcutStore::encode(const KeyboardShortcut &shortcut) {
    return nlohmann::json{{"carbonKeyCode", shortcut.carbonKeyCode},
                          {"carbonModifiers", shortcut.carbonModifiers}}
        .dump();
}

std::optional<KeyboardShortcut> ShortcutStore::decode(const std::string &text) {
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object())
        return std::nullopt;
    auto code = json.find("carbonKeyCode");
    auto mods = json.find("carbonModifiers");
    if (code == json.end() || mods == json.end() || !code->is_number_integer() || !mods->is_number_integer())
        return std::nullopt;
    return KeyboardShortcut{code->get<int>(), mods->get<int>()};
}

std::optional<KeyboardShortcut> ShortcutStore::defaultShortcut(const std::string &name) {
    for (const auto *n : ShortcutName::all)
        if (name == n->name)
            return n->defaultShortcut;
    return std::nullopt;
}

void ShortcutStore::define(const std::string &name) {
    std::lock_guard lock(m_mutex);
    if (!m_defined.insert(name).second)
        return;
    std::string text;
    if (entryKind(m_settings, settingsKey(name), text) != Entry::none)
        return;
    if (auto def = defaultShortcut(name))
        m_settings.setString(settingsKey(name), encode(*def));
}

std::optional<KeyboardShortcut> ShortcutStore::shortcut(const std::string &name) {
    define(name);
    std::string text;
    if (entryKind(m_settings, settingsKey(name), text) != Entry::text)
        return std::nullopt;
    auto shortcut = decode(text);
    if (!shortcut)
        TW_ERROR("the stored shortcut of " + name + " cannot be read: " + text);
    return shortcut;
}

void ShortcutStore::set(const std::string &name, std::optional<KeyboardShortcut> shortcut) {
    {
        std::lock_guard lock(m_mutex);
        m_defined.insert(name);
    }
    if (shortcut) {
        shortcut->carbonModifiers = keys::carbonMask(shortcut->carbonModifiers);
        m_settings.setString(settingsKey(name), encode(*shortcut));
    } else {
        m_settings.setBool(settingsKey(name), false);
    }
}

void ShortcutStore::reset(const std::vector<std::string> &names) {
    for (const auto &name : names) {
        if (auto def = defaultShortcut(name))
            set(name, def);
        else
            m_settings.remove(settingsKey(name));
    }
}

} // namespace tw
