// Strict field access for the wire records: a missing key or a value of another JSON type throws
// nlohmann's exception, which the decoders turn into a decoding error.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tw::copilot::fields {

inline const nlohmann::json &at(const nlohmann::json &j, const char *key) {
    if (!j.is_object())
        throw nlohmann::json::type_error::create(302, "expected an object", &j);
    return j.at(key);
}

inline std::string string(const nlohmann::json &j, const char *key) {
    const auto &v = at(j, key);
    if (!v.is_string())
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not a string", &v);
    return v.get<std::string>();
}

inline std::int64_t integer(const nlohmann::json &j, const char *key) {
    const auto &v = at(j, key);
    if (!v.is_number_integer())
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not an integer", &v);
    return v.get<std::int64_t>();
}

inline bool boolean(const nlohmann::json &j, const char *key) {
    const auto &v = at(j, key);
    if (!v.is_boolean())
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not a boolean", &v);
    return v.get<bool>();
}

// A missing key and null both give nothing.
inline std::optional<std::string> optionalString(const nlohmann::json &j, const char *key) {
    if (!j.is_object())
        throw nlohmann::json::type_error::create(302, "expected an object", &j);
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return std::nullopt;
    return string(j, key);
}

} // namespace tw::copilot::fields
