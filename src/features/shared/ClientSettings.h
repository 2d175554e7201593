// The features' Settings over one of the support library's settings clients (the user defaults,
// or the application group), with the clients' own rules for reading kinds.
#pragma once

#include "features/shared/Settings.h"
#include "support/SettingsStore.h"

namespace tw {

class ClientSettings : public Settings {
public:
    explicit ClientSettings(const SettingsClient &client) : m_client(client) {}

    bool getBool(const std::string &key, bool fallback) override { return m_client.get(Key{key}, fallback); }
    std::int64_t getInt(const std::string &key, std::int64_t fallback) override {
        return m_client.get(Key{key}, fallback);
    }
    std::string getString(const std::string &key, const std::string &fallback) override {
        return m_client.get(Key{key}, fallback);
    }
    void setBool(const std::string &key, bool value) override { m_client.set(value, Key{key}); }
    void setInt(const std::string &key, std::int64_t value) override { m_client.set(value, Key{key}); }
    void setString(const std::string &key, const std::string &value) override {
        m_client.set(value, Key{key});
    }
    void remove(const std::string &key) override { m_client.remove(Key{key}); }

private:
    struct Key {
        const std::string &text;
        const std::string &rawValue() const { return text; }
    };
    const SettingsClient &m_client;
};

} // namespace tw
