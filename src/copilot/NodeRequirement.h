// The Node.js a language server needs and the one that would run it: the need as the server's
// package says it (its package.json's "engines" field), a `node --version` read, and whether one
// meets the other, so that a server that cannot run is not started and the user is told why.
#pragma once

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::copilot {

struct NodeVersion {
    int major = 0, minor = 0, patch = 0;
    auto operator<=>(const NodeVersion &) const = default;
    // "22.13.0".
    std::string text() const;
};

// The version in a text such as "v20.20.2", "22.13" or "22" (missing parts are 0); none when the
// text does not start with a number (after an optional "v").
std::optional<NodeVersion> parseNodeVersion(std::string_view text);

struct NodeNeed {
    std::string range;   // as the package says it (">=22.13", "^20.9 || >=22")
    NodeVersion minimum; // the lowest version the range lets through
    std::filesystem::path declaredIn;
    bool operator==(const NodeNeed &) const = default;
};

// The lowest version an npm version range of Node lets through: of each "||" alternative the
// lower bound it states (">=", ">", "^", "~", "=", a bare or partial version, the first one of a
// hyphen range), and of those the lowest. Upper bounds are not kept: a newer Node is let run, as
// servers run on Nodes newer than they say. None when the range sets no lower bound ("*", "",
// "<24").
std::optional<NodeVersion> lowestNodeIn(std::string_view range);

// What the server whose scripts are in `dist` needs: the "engines" "node" range of the first
// package.json beside or above it (the folder itself and its parent, both as named and with links
// resolved) that says one. None when no package says one or the range sets no lower bound. Reads
// files; a package that cannot be read or is not JSON says nothing.
std::optional<NodeNeed> serverNodeNeed(const std::filesystem::path &dist);

} // namespace tw::copilot
