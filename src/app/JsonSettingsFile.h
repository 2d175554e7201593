// The user defaults as the features read them, kept in one JSON object in a file: text, Boolean and
// integer values under their keys. Every write replaces the file atomically.
#pragma once

#include "features/shared/Settings.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

namespace tw::app {

class JsonSettingsFile : public Settings {
public:
    // Reads `file` when it exists; an unreadable file is logged and kept aside (renamed with
    // ".broken"), never overwritten.
    explicit JsonSettingsFile(std::filesystem::path file);
    // <config>/<identifier>/UserDefaults.json
    static std::filesystem::path defaultFile();

    bool getBool(const std::string &key, bool fallback) override;
    std::int64_t getInt(const std::string &key, std::int64_t fallback) override;
    std::string getString(const std::string &key, const std::string &fallback) override;
    void setBool(const std::string &key, bool value) override;
    void setInt(const std::string &key, std::int64_t value) override;
    void setString(const std::string &key, const std::string &value) override;
    void remove(const std::string &key) override;

private:
    void save();
    std::filesystem::path m_file;
    std::mutex m_mutex;
    nlohmann::json m_values = nlohmann::json::object();
};

} // namespace tw::app
