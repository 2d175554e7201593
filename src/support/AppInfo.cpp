/*
 * Reads the program's facts from files beside its executable and from the running system. The
 * executable's folder is found once through /proc/self/exe. Info.json and the strings table are
 * each read from that folder once per process and kept for the process's life. The static AppInfo
 * accessors forward to the cached BundleInfo, whose text values fall back to fixed defaults.
 * Kernel facts come from uname on each call, and the parsing sits in pure helpers that can be
 * tested without the system.
 */
#include "support/AppInfo.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <ctime>
#include <fstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace tw {

namespace {

// Parses without exceptions. A missing file, malformed JSON or a top-level value that is not an
// object all give an empty object, so callers never check for errors.
nlohmann::json readJsonFile(const std::filesystem::path &file) {
    std::ifstream in(file);
    if (!in)
        return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object())
        return nlohmann::json::object();
    return parsed;
}

} // namespace

BundleInfo::BundleInfo(nlohmann::json dictionary) {
    if (!dictionary.is_object())
        return;
    // Only string values are kept. A key holding a number or a nested object is dropped, so text()
    // gives that key's fallback.
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
        if (it->is_string())
            m_texts.emplace(it.key(), it->get<std::string>());
}

BundleInfo BundleInfo::load(const std::filesystem::path &file) {
    return BundleInfo(readJsonFile(file));
}

std::string BundleInfo::text(const char *key, const char *fallback) const {
    // The string_view lookup needs no temporary std::string because the map compares with
    // std::less<>.
    auto it = m_texts.find(std::string_view(key));
    return it == m_texts.end() ? std::string(fallback) : it->second;
}

std::string BundleInfo::name() const {
    return text("CFBundleName", "Tarnwick");
}
std::string BundleInfo::version() const {
    return text("CFBundleShortVersionString", "1.0.0");
}
std::string BundleInfo::build() const {
    return text("CFBundleVersion", "1");
}
std::string BundleInfo::identifier() const {
    return text("CFBundleIdentifier", "1");
}

std::filesystem::path AppInfo::executableDirectory() {
    // Never destroyed, like the logger that reads it: threads may still log while the process ends.
    static const auto *dir = new std::filesystem::path([] {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        // If the link cannot be read, the working folder stands in. If that also fails,
        // current_path gives an empty path, and every file name is then taken relative to the
        // working folder.
        if (ec)
            return std::filesystem::current_path(ec);
        return exe.parent_path();
    }());
    return *dir;
}

const BundleInfo &AppInfo::bundle() {
    // Built on first call, after the folder is known. It is never destroyed, for the same reason
    // as the folder path.
    static const auto *info = new BundleInfo(BundleInfo::load(executableDirectory() / kInfoFileName));
    return *info;
}

std::string AppInfo::name() {
    return bundle().name();
}
std::string AppInfo::version() {
    return bundle().version();
}
std::string AppInfo::build() {
    return bundle().build();
}
std::string AppInfo::identifier() {
    return bundle().identifier();
}
std::string AppInfo::xcodeIdentifier() {
    return "com.apple.dt.Xcode";
}
std::string AppInfo::appGroupIdentifier() {
    return std::string(kTeamIdentifier) + ".group.fun.orvenna.tarnwick";
}

std::optional<std::filesystem::path> AppInfo::iconPath() {
    auto path = executableDirectory() / kIconFileName;
    // The error_code overload means an unreadable path counts as no icon rather than throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return std::nullopt;
    return path;
}

std::string AppInfo::copyright() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form avoids the shared static buffer that std::localtime uses; tm_year counts
    // years since 1900, hence the addition.
    localtime_r(&now, &local);
    return "Copyright © " + std::to_string(local.tm_year + 1900) + " Orvenna. All rights reserved.";
}

std::string AppInfo::homePageLink() {
    return "https://tarnwick.orvenna.fun";
}
std::string AppInfo::releaseNotesLink() {
    return homePageLink() + "/release_note/";
}

std::string AppInfo::model() {
    utsname info{};
    // A uname failure gives an empty model.
    if (::uname(&info) != 0)
        return "";
    return modelFromField(info.machine, sizeof info.machine);
}

std::string AppInfo::osVersion() {
    utsname info{};
    // An empty release yields "0.0.0".
    if (::uname(&info) != 0)
        return osVersionFromRelease("");
    return osVersionFromRelease(info.release);
}

std::string AppInfo::osVersionFromRelease(std::string_view release) {
    std::string parts[3] = {"0", "0", "0"};
    std::size_t i = 0;
    // Trace for "6.1.0-18-amd64": part 0 takes "6" and skips the dot, part 1 takes "1", and part 2
    // takes "0", then stops at '-'. For "14.0" the text ends after part 1, so part 2 stays "0".
    for (int part = 0; part < 3; ++part) {
        std::size_t start = i;
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i])))
            ++i;
        // No digit at the current position ends parsing, and later parts stay "0": "6.x" gives
        // "6.0.0".
        if (i == start)
            break;
        auto digits = release.substr(start, i - start);
        // Leading zeros are stripped but a lone zero is kept: "05" becomes "5" and "0" stays "0".
        while (digits.size() > 1 && digits.front() == '0')
            digits.remove_prefix(1);
        parts[part] = std::string(digits);
        if (i >= release.size() || release[i] != '.')
            break;
        ++i;
    }
    return parts[0] + "." + parts[1] + "." + parts[2];
}

std::string AppInfo::modelFromField(const char *field, std::size_t size) {
    std::string out;
    // All `size` bytes are scanned rather than stopping at the first zero, so bytes after an
    // embedded zero are still appended.
    for (std::size_t i = 0; i < size; ++i)
        if (field[i] != '\0')
            out += field[i];
    return out;
}

std::string localized(std::string_view text) {
    // Read on first call. A missing or invalid file leaves an empty object, so every lookup
    // returns the text unchanged.
    static const nlohmann::json table =
        readJsonFile(AppInfo::executableDirectory() / AppInfo::kStringsFileName);
    auto it = table.find(std::string(text));
    // An entry that is not a string counts as missing.
    if (it == table.end() || !it->is_string())
        return std::string(text);
    return it->get<std::string>();
}

} // namespace tw
