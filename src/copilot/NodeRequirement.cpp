/*
 * Works out the lowest Node.js version that a language server's package.json admits.
 * serverNodeNeed() chooses the folders to look in; enginesNode() reads each package's
 * "engines"."node" string, capping the read size and parsing without exceptions; lowestNodeIn()
 * splits that range into alternatives and comparators. lowerBound() turns each comparator into a
 * version through parseNodeVersion().
 */
#include "copilot/NodeRequirement.h"

#include "support/CarefulRead.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

namespace tw::copilot {

namespace fs = std::filesystem;

namespace {

// A package.json larger than this is no package of a language server.
constexpr std::uintmax_t kLargestPackage = 1024 * 1024;

// Always returns at least one part: "" gives one empty part, and "a||" gives "a" and "". Example:
// "^20.9 || >=22" gives "^20.9 " and " >=22".
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + separator.size());
    }
}

// Splits on runs of whitespace and drops empty pieces. The cast to unsigned char keeps
// std::isspace defined for bytes above 0x7F.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

// The lower bound one comparator states, if it states one.
std::optional<NodeVersion> lowerBound(std::string_view comparator) {
    // "<" and "<=" are upper bounds, so they contribute no lower bound.
    if (comparator.starts_with('<'))
        return std::nullopt;
    bool strict = false;
    // ">=" is tested before ">", and "~>" before "~". Stripping a single character first would
    // leave "=" or ">" in front, and the parse would fail.
    if (comparator.starts_with(">=")) {
        comparator.remove_prefix(2);
    } else if (comparator.starts_with('>')) {
        comparator.remove_prefix(1);
        // ">22.13.0" excludes 22.13.0 itself, so its bound becomes 22.13.1. ">22" parses to 22.0.0
        // and becomes 22.0.1.
        strict = true;
    } else if (comparator.starts_with("~>")) {
        comparator.remove_prefix(2);
    } else if (comparator.starts_with('^') || comparator.starts_with('~') || comparator.starts_with('=')) {
        comparator.remove_prefix(1);
    }
    // A bare or partial version parses as it stands; "20.x" gives 20.0.0, and "*" gives none.
    auto version = parseNodeVersion(comparator);
    if (version && strict)
        ++version->patch;
    return version;
}

std::optional<std::string> enginesNode(const fs::path &package) {
    const auto text = careful::read(package, {.maxSize = kLargestPackage});
    if (!text)
        return std::nullopt;
    // With allow_exceptions false, invalid JSON yields a discarded value. That value is not an
    // object, so the function returns none.
    const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object())
        return std::nullopt;
    const auto engines = json.find("engines");
    if (engines == json.end() || !engines->is_object())
        return std::nullopt;
    const auto node = engines->find("node");
    if (node == engines->end() || !node->is_string())
        return std::nullopt;
    return node->get<std::string>();
}

} // namespace

// Example: {22, 13, 0} gives "22.13.0".
std::string NodeVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Trailing text is ignored: "22.13.0-beta" gives 22.13.0, and "22." gives 22.0.0.
std::optional<NodeVersion> parseNodeVersion(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    int parts[3] = {0, 0, 0};
    std::size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            // A later part needs a '.' followed by a digit; otherwise the parts not yet read stay
            // 0.
            if (i + 1 >= text.size() || text[i] != '.' ||
                !std::isdigit(static_cast<unsigned char>(text[i + 1])))
                break;
            ++i;
        }
        const std::size_t start = i;
        // At most 9 digits are taken per part, so the int stays below 1,000,000,000 and cannot
        // overflow.
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - start < 9)
            parts[part] = parts[part] * 10 + (text[i++] - '0');
        // Only the first part can reach this, because later parts have already checked for a
        // digit. "v" or "" gives none.
        if (i == start)
            return std::nullopt;
    }
    return NodeVersion{parts[0], parts[1], parts[2]};
}

// Example: "^20.9 || >=22" gives 20.9.0 and 22.0.0, so the result is 20.9.0. ">=18 <24" gives
// 18.0.0. "20 - 22" stops at "-" and gives 20.0.0.
std::optional<NodeVersion> lowestNodeIn(std::string_view range) {
    std::optional<NodeVersion> lowest;
    for (const auto alternative : split(range, "||")) {
        // Every comparator of an alternative must hold: its bound is the highest one stated. Of a
        // hyphen range ("20 - 22") only the first version is a lower bound.
        std::optional<NodeVersion> bound;
        for (const auto comparator : words(alternative)) {
            if (comparator == "-")
                break;
            if (const auto version = lowerBound(comparator))
                bound = bound ? std::max(*bound, *version) : *version;
        }
        // An alternative with no lower bound lets any Node through.
        if (!bound)
            return std::nullopt;
        lowest = lowest ? std::min(*lowest, *bound) : *bound;
    }
    return lowest;
}

// Folders are tried as named first (dist, then its parent), then the resolved path and its parent
// when they differ from those. If canonical fails, for example because dist does not exist, only
// the named folders are tried.
std::optional<NodeNeed> serverNodeNeed(const fs::path &dist) {
    std::vector<fs::path> folders{dist, dist.parent_path()};
    std::error_code ec;
    if (const auto resolved = fs::canonical(dist, ec); !ec)
        for (const auto &folder : {resolved, resolved.parent_path()})
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
    for (const auto &folder : folders) {
        const fs::path package = folder / "package.json";
        const auto range = enginesNode(package);
        // An unreadable package, or one with no string "engines"."node", passes the search on to
        // the next folder.
        if (!range)
            continue;
        const auto minimum = lowestNodeIn(*range);
        // The first package that states a range ends the search, even when that range has no lower
        // bound.
        if (!minimum)
            return std::nullopt;
        return NodeNeed{*range, *minimum, package};
    }
    return std::nullopt;
}

} // namespace tw::copilot
