/*
 * Loads one JSON object from the settings file when constructed, and keeps it in memory as the
 * only source for reads. Getters and setters all take the same mutex; each getter hands back its
 * fallback when the key is missing or holds another type. Each setter changes the object and then
 * rewrites the whole file through save(), still under the lock.
 */
#include "app/JsonSettingsFile.h"

#include "support/AppInfo.h"
#include "support/Logger.h"
#include "support/Paths.h"

#include <fstream>
#include <sstream>

namespace tw::app {

JsonSettingsFile::JsonSettingsFile(std::filesystem::path file) : m_file(std::move(file)) {
    std::ifstream in(m_file);
    // A missing or unopenable file leaves the values an empty object and is not renamed; the first
    // setter then creates the file.
    if (!in)
        return;
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions yields a discarded value on bad text, which is not an object;
    // valid JSON that is not an object (an array, say) is moved aside too.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_object()) {
        m_values = std::move(parsed);
        return;
    }
    std::error_code ec;
    auto aside = m_file;
    aside += ".broken";
    std::filesystem::rename(m_file, aside, ec);
    TW_ERROR("the settings file " + m_file.string() + " cannot be read; kept as " + aside.string());
}

std::filesystem::path JsonSettingsFile::defaultFile() {
    return paths::configHome() / AppInfo::identifier() / "UserDefaults.json";
}

bool JsonSettingsFile::getBool(const std::string &key, bool fallback) {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end())
        return fallback;
    if (it->is_boolean())
        return it->get<bool>();
    // The integers 0 and 1 also read as false and true; 2 or -1 give the fallback.
    if (it->is_number_integer() && (*it == 0 || *it == 1))
        return *it == 1;
    return fallback;
}

std::int64_t JsonSettingsFile::getInt(const std::string &key, std::int64_t fallback) {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    // A number with a fraction, such as 3.5, is not an integer and gives the fallback.
    if (it == m_values.end() || !it->is_number_integer())
        return fallback;
    return it->get<std::int64_t>();
}

std::string JsonSettingsFile::getString(const std::string &key, const std::string &fallback) {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end() || !it->is_string())
        return fallback;
    return it->get<std::string>();
}

void JsonSettingsFile::setBool(const std::string &key, bool value) {
    std::lock_guard lock(m_mutex);
    m_values[key] = value;
    save();
}

void JsonSettingsFile::setInt(const std::string &key, std::int64_t value) {
    std::lock_guard lock(m_mutex);
    m_values[key] = value;
    save();
}

void JsonSettingsFile::setString(const std::string &key, const std::string &value) {
    std::lock_guard lock(m_mutex);
    m_values[key] = value;
    save();
}

void JsonSettingsFile::remove(const std::string &key) {
    std::lock_guard lock(m_mutex);
    m_values.erase(key);
    save();
}

// Callers hold m_mutex, so two writers never share the ".tmp" file at once.
void JsonSettingsFile::save() {
    std::error_code ec;
    std::filesystem::create_directories(m_file.parent_path(), ec);
    auto temp = m_file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << m_values.dump(2) << "\n";
        // On a failed write the existing settings file is left as it was.
        if (!out) {
            TW_ERROR("cannot write the settings file " + temp.string());
            return;
        }
    }
    // The rename replaces the old file in one step, so the file holds either the old or the new
    // object.
    std::filesystem::rename(temp, m_file, ec);
    if (ec)
        TW_ERROR("cannot replace the settings file " + m_file.string() + ": " + ec.message());
}

} // namespace tw::app
