// The error-code search site: its address, the search address for a code, and the reading of the
// results table out of its page.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::queryerrorcode {

enum class Platform { mac, ios, watch, tv };

std::string_view rawValue(Platform p); // "platform-mac", ...
std::optional<Platform> platformFromRaw(std::string_view raw);

struct Row {
    std::string id; // fresh for every row read; two reads of one page give different ids
    std::vector<Platform> platforms;
    std::string framework;
    std::string header;
    std::string symbol;
    std::string number;
    std::string description;
    bool operator==(const Row &) const = default;
};

// Environment variable that points the lookup at another site (tests use 127.0.0.1).
inline constexpr const char *kSiteURLVariable = "TARNWICK_ERROR_CODE_URL";
inline constexpr const char *kDefaultSiteURL = "https://www.osstatus.com";

// The site's base address: the setting when set and not empty, else the default. Any thread.
std::string siteURL();

// The results page for `code`. The code is percent-encoded as a query value, so whatever the user
// types stays inside the search parameter.
std::string searchURL(std::string_view base, std::string_view code);

// A new random row id (UUID text).
std::string newRowId();

// The rows of the first results table of `body`, in page order. A body that is not UTF-8 gives no
// rows. Pure; any thread. `makeId` gives each row its id.
std::vector<Row> parseRows(std::string_view body, const std::function<std::string()> &makeId = newRowId);

} // namespace tw::queryerrorcode
