// Static facts about the running program: its bundle's name, version, build and identifier (from
// the Info.json installed beside the executable), fixed identifiers, links, machine and system.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// One bundle's information dictionary and its fallbacks. A key that is missing or holds anything
// but text gives the fallback.
class BundleInfo {
public:
    BundleInfo() = default;
    explicit BundleInfo(nlohmann::json dictionary); // anything but an object counts as empty
    // Reads a JSON information file; a missing or unreadable file gives an empty dictionary.
    static BundleInfo load(const std::filesystem::path &file);

    std::string name() const;       // "CFBundleName", else "Tarnwick"
    std::string version() const;    // "CFBundleShortVersionString", else "1.0.0"
    std::string build() const;      // "CFBundleVersion", else "1"
    std::string identifier() const; // "CFBundleIdentifier", else "1"

private:
    std::string text(const char *key, const char *fallback) const;
    std::map<std::string, std::string, std::less<>> m_texts; // the dictionary's text values
};

struct AppInfo {
    static constexpr std::string_view kInfoFileName = "Info.json";
    static constexpr std::string_view kStringsFileName = "Localizable.json";
    static constexpr std::string_view kIconFileName = "AppIcon.png";
    // Same in both deliverables, as their shared group requires.
    static constexpr std::string_view kTeamIdentifier = "ORVENNA7TW";

    // The folder of this process's executable (where Info.json, the strings table and the icon are).
    static std::filesystem::path executableDirectory();
    // The executable folder's Info.json, read once per process.
    static const BundleInfo &bundle();

    static std::string name();
    static std::string version();
    static std::string build();
    static std::string identifier();
    static std::string xcodeIdentifier();    // "com.apple.dt.Xcode"
    static std::string appGroupIdentifier(); // kTeamIdentifier + ".group.fun.orvenna.tarnwick"
    // The icon image file beside the executable, when there is one.
    static std::optional<std::filesystem::path> iconPath();
    // "Copyright © <current year> Orvenna. All rights reserved." (formed afresh at each call)
    static std::string copyright();
    static std::string homePageLink();     // "https://tarnwick.orvenna.fun"
    static std::string releaseNotesLink(); // the home page's host + "/release_note/"
    // uname's machine field, every non-zero byte of it (for example "x86_64").
    static std::string model();
    // The running kernel's release as major.minor.patch (see osVersionFromRelease).
    static std::string osVersion();

    // The first three dot-separated numbers at the start of a release text, a missing one read as
    // 0: "6.1.0-18-amd64" -> "6.1.0", "14.0" -> "14.0.0", "5" -> "5.0.0", "" -> "0.0.0".
    static std::string osVersionFromRelease(std::string_view release);
    // Each non-zero byte of a fixed-size field, in order (zero bytes are skipped, not an end).
    static std::string modelFromField(const char *field, std::size_t size);
};

// The text's entry in the strings table beside the executable (Localizable.json: an object from
// English text to translation); the text itself when there is no such entry or table.
std::string localized(std::string_view text);

} // namespace tw
