// The public feed of Xcode releases ("data.json"): the release row the Xcode tab keeps and shows,
// the dotted key paths it is read with, and the fetch that turns the feed into rows.
#pragma once

#include "features/xcoderuntime/AppleDownloader.h"
#include "features/xcoderuntime/SimctlRuntime.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw {
class HttpClient;
}

namespace tw::xcodedownload {

// A path of keys into nested JSON objects, made by splitting a text at every "." (nothing is
// trimmed; empty keys stay).
struct KeyPath {
    std::vector<std::string> segments;
    KeyPath(std::string_view text);
    KeyPath(const char *text) : KeyPath(std::string_view(text)) {}
};

// The value at `path` below `object`, of any JSON type (null included); none when a key is missing
// or a step on the way is not an object. Keys match exactly.
const nlohmann::json *lookup(const nlohmann::json &object, const KeyPath &path);

// A release's download state. Only Downloading, Downloaded and Stoped are ever set; the view knows
// how to show the others.
namespace status = xcoderuntime::status;
using Status = std::variant<status::Downloading, status::Downloaded, status::Installed, status::Installing,
                            status::Stoped, status::Error>;

// One release of the feed.
struct XcodeInfo {
    struct Compiler {
        std::string id;      // "clang", "swift"
        std::string version; // "15.0.0 (clang-1500.0.40.1)"; empty without number or build
        bool operator==(const Compiler &) const = default;
    };
    struct SDK {
        std::string id;      // "iOS", "macOS", "watchOS", "tvOS", "visionOS"
        std::string version; // "17.0 (21A326)"; empty without number or build
        bool operator==(const SDK &) const = default;
    };
    std::string version;     // "15.0 RC1", "15.1 Beta3", "15.0"
    std::string build;       // "15A240d"
    std::string downloadURL; // the archive on Apple's developer download service
    std::string checksum;    // SHA-1, as the feed gives it
    std::string releaseDate; // "2023-9-18": year-month-day without padding
    std::string relesaNotesURL;
    std::string requires_;           // the macOS version it needs ("requires" is a keyword)
    std::vector<Compiler> compilers; // always clang, swift
    std::vector<SDK> sdks;           // always iOS, macOS, watchOS, tvOS, visionOS
    Status status = status::Stoped{};
    xcoderuntime::AppleDownloader::Status downloaderStatus = xcoderuntime::AppleDownloader::Unknown{};
    bool operator==(const XcodeInfo &) const = default;
};

// "Xcode " + version + " (" + build + ")": what the user sees, and the release's identity.
std::string displayName(const XcodeInfo &info);

// The rows of a feed document, in its order. A top level that is an object gives no rows; a body
// that is not JSON, or whose top level is neither an array nor an object, is an error.
Result<std::vector<XcodeInfo>, std::string> parseXcodes(std::string_view body);

// The feed's base address (no trailing "/"): $TARNWICK_XCODE_RELEASES_URL, else the public feed.
inline constexpr const char *kReleasesURLVariable = "TARNWICK_XCODE_RELEASES_URL";
inline constexpr const char *kDefaultReleasesURL = "https://xcodereleases.com";
std::string releasesURL();

// What the feed may hold: its size (the real one is a few megabytes), its releases (some hundreds)
// and its values in all (tens of thousands); more is refused before it is parsed.
inline constexpr std::uint64_t kMaxFeedBytes = 8u << 20;
inline constexpr std::size_t kMaxReleases = 5'000;
inline constexpr std::size_t kMaxFeedValues = 500'000;

// GETs <base>/data.json and reads it; the status and headers are not looked at. Any failure is
// logged ("fetch xcodes error: ...") and gives no rows; `error`, when given, receives it. Blocks;
// stops early when `stop` asks.
std::vector<XcodeInfo> fetchXcodes(HttpClient &urlSession, const std::string &base, std::stop_token stop = {},
                                   std::string *error = nullptr);

} // namespace tw::xcodedownload
