// Typed access to the user's stored settings, as the features see it. The support library's
// settings clients implement it; tests use an in-memory one.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace tw {

// Any thread: effects on the pool and the main thread read and write the same settings.
class Settings {
public:
    virtual ~Settings() = default;
    virtual bool getBool(const std::string &key, bool fallback) = 0;
    virtual std::int64_t getInt(const std::string &key, std::int64_t fallback) = 0;
    virtual std::string getString(const std::string &key, const std::string &fallback) = 0;
    virtual void setBool(const std::string &key, bool value) = 0;
    virtual void setInt(const std::string &key, std::int64_t value) = 0;
    virtual void setString(const std::string &key, const std::string &value) = 0;
    virtual void remove(const std::string &key) = 0;
};

// A Settings in memory, for tests and previews. Its calls take a lock, as the real ones do; `values`
// is for a test to read or fill while nothing else runs.
class MemorySettings : public Settings {
public:
    using Value = std::variant<bool, std::int64_t, std::string>;
    std::map<std::string, Value> values;

    bool getBool(const std::string &key, bool fallback) override { return get<bool>(key).value_or(fallback); }
    std::int64_t getInt(const std::string &key, std::int64_t fallback) override {
        return get<std::int64_t>(key).value_or(fallback);
    }
    std::string getString(const std::string &key, const std::string &fallback) override {
        return get<std::string>(key).value_or(fallback);
    }
    void setBool(const std::string &key, bool value) override { set(key, value); }
    void setInt(const std::string &key, std::int64_t value) override { set(key, value); }
    void setString(const std::string &key, const std::string &value) override { set(key, value); }
    void remove(const std::string &key) override {
        std::lock_guard lock(m_mutex);
        values.erase(key);
    }

private:
    void set(const std::string &key, Value value) {
        std::lock_guard lock(m_mutex);
        values[key] = std::move(value);
    }
    template <class T> std::optional<T> get(const std::string &key) const {
        std::lock_guard lock(m_mutex);
        auto it = values.find(key);
        if (it == values.end())
            return std::nullopt;
        if (auto *v = std::get_if<T>(&it->second))
            return *v;
        return std::nullopt;
    }
    mutable std::mutex m_mutex;
};

} // namespace tw
