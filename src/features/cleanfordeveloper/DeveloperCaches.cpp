/*
 * Turns the developer cache folders below a home folder into titled, sized and dated Folder lists,
 * one list per category. folders() picks a lister by category: plain child folders, document
 * folders titled by their first entry, runtime cache entries titled from their names, or simulator
 * devices titled from their device.plist. Runtimes instead come from a function the caller passes
 * in, which can be filled from the JSON document that runtimeFoldersFromDocument reads. Every
 * lister sizes each entry with sizeOf, which walks the tree by lstat and flags what it could not
 * read, and folders() then sorts the result largest first. Nothing is written to disk.
 */
#include "features/cleanfordeveloper/DeveloperCaches.h"

#include "base/StringHelpers.h"
#include "support/CarefulRead.h"
#include "support/Logger.h"
#include "support/OutsideJson.h"

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>

namespace tw::cleanfordeveloper {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRuntimePrefix = "com.apple.CoreSimulator.SimRuntime.";

void replaceAll(std::string &s, std::string_view from, std::string_view to) {
    s = replacingAll(s, from, to);
}

// "iOS-17-2" -> "iOS 17.2"
std::string runtimeWords(std::string s) {
    // The order matters: the dash after "OS" becomes a space first, so only the version dashes are
    // left to become dots; "iOS-17-2" becomes "iOS 17-2" and then "iOS 17.2".
    replaceAll(s, "OS-", "OS ");
    replaceAll(s, "-", ".");
    return s;
}

// Always gives at least one part: a string without `at`, even an empty one, comes back whole, and
// a doubled or edge separator gives an empty part, so "a..b" gives "a", "", "b". This is what lets
// runtimeCacheFolders read parts[0] without a check.
std::vector<std::string> split(const std::string &s, char at) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (auto end = s.find(at); end != std::string::npos; end = s.find(at, start)) {
        parts.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    parts.push_back(s.substr(start));
    return parts;
}

// The names in a folder, in name order; nothing when it cannot be listed.
std::vector<std::string> listing(const std::string &path) {
    std::vector<std::string> names;
    std::error_code ec;
    // The loop stops at the first error instead of throwing, and names read before a failed step
    // are kept.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Sorted by byte value, so the listers give their folders in name order until folders()
    // reorders them by size.
    std::sort(names.begin(), names.end());
    return names;
}

bool isDirectory(const std::string &path) {
    std::error_code ec;
    return fs::is_directory(path, ec); // follows links, as the listing should
}

// The child folders of `path` as (name, full path), ".DS_Store" skipped.
std::vector<std::pair<std::string, std::string>> childFolders(const std::string &path) {
    std::vector<std::pair<std::string, std::string>> children;
    for (auto &name : listing(path)) {
        if (name == ".DS_Store")
            continue;
        // Joined by hand, so the Folder path is the caller's string plus the name; a link to a
        // folder passes isDirectory and is listed like a folder.
        std::string full = path + "/" + name;
        if (isDirectory(full))
            children.emplace_back(std::move(name), std::move(full));
    }
    return children;
}

Folder folderAt(std::string title, std::string path) {
    Folder f{std::move(title), std::move(path)};
    // sizeOf sets `partial` when part of the tree could not be read; the date is the folder
    // entry's own, not that of the newest file inside.
    f.size = sizeOf(f.path, &f.partial);
    f.lastModify = lastModifyDate(f.path);
    return f;
}

// A string member of a property-list dictionary. libplist aborts the whole process when asked for
// the value of a string that holds a NUL, so the string is read with its length and such a string
// marks the file as malformed instead.
std::optional<std::string> plistString(plist_t dict, const char *key, bool &malformed) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    uint64_t length = 0;
    const char *value = plist_get_string_ptr(node, &length);
    if (!value)
        return std::nullopt;
    if (std::memchr(value, '\0', length) != nullptr) {
        malformed = true;
        return std::nullopt;
    }
    return std::string(value, length);
}

// "<device name> (<runtime>)" from a device.plist, binary or XML.
std::optional<std::string> deviceTitle(const std::string &plistPath) {
    // Reads at most 16 MiB. A file that careful::read refuses, or an empty one, gives no title,
    // and the caller falls back to the folder name.
    auto read = careful::read(plistPath, {.maxSize = std::uint64_t(16) << 20});
    if (!read || read->empty())
        return std::nullopt;
    const std::string &data = *read;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    // The owner frees the parsed tree on every return below, the early ones included; when parsing
    // left `root` null, unique_ptr calls no deleter at all.
    std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    bool malformed = false;
    // Both keys are read before the check, so a NUL in either one rejects the whole file with a
    // log line, while a key that is absent or not a string only gives nullopt below, without
    // logging.
    auto name = plistString(root, "name", malformed);
    auto runtime = plistString(root, "runtime", malformed);
    if (malformed) {
        TW_ERROR("skipped the malformed device list " + plistPath + ": a string holds a NUL character");
        return std::nullopt;
    }
    if (!name || !runtime)
        return std::nullopt;
    // The runtime is a dotted identifier whose last non-empty part carries the OS and version: one
    // ending in ".iOS-17-2" gives "iOS-17-2", so the title reads "<name> (iOS 17.2)". A runtime
    // made only of dots leaves `last` empty and gives no title.
    std::string last;
    for (auto &part : split(*runtime, '.'))
        if (!part.empty())
            last = part;
    if (last.empty())
        return std::nullopt;
    return *name + " (" + runtimeWords(last) + ")";
}

// A file time the clock cannot hold (before 1678 or after 2262) counts as unknown.
Date fromTimespec(const timespec &t) {
    // `limit` is the largest whole number of seconds Date::duration holds; a time at or past it in
    // either direction would overflow the conversion below.
    constexpr auto limit = std::chrono::duration_cast<std::chrono::seconds>(Date::duration::max()).count();
    if (t.tv_sec >= limit || t.tv_sec <= -limit)
        return Date{};
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(t.tv_sec) +
                                                           std::chrono::nanoseconds(t.tv_nsec)));
}

} // namespace

std::string_view title(SideBar s) {
    switch (s) {
    case SideBar::derivedData:
        return "Derived Data";
    case SideBar::deviceSupport:
        return "Device Support";
    case SideBar::runtimes:
        return "Runtimes";
    case SideBar::simulators:
        return "Simulators";
    case SideBar::runtimeCaches:
        return "Runtime Caches";
    case SideBar::swiftUIPreviews:
        return "SwiftUI Previews";
    case SideBar::archives:
        return "Archives";
    case SideBar::documents:
        return "Documents";
    }
    // Reached only for a value outside the named categories, and gives an empty view.
    return {};
}

std::string_view relativePath(SideBar s) {
    switch (s) {
    case SideBar::derivedData:
        return "/Library/Developer/Xcode/DerivedData";
    case SideBar::deviceSupport:
        return "/Library/Developer/Xcode/iOS DeviceSupport";
    case SideBar::runtimes:
        // Empty, so folders() builds a path equal to `home` for runtimes, a path it does not use
        // for them.
        return {};
    case SideBar::simulators:
        return "/Library/Developer/CoreSimulator/Devices";
    case SideBar::runtimeCaches:
        return "/Library/Developer/CoreSimulator/Caches/dyld";
    case SideBar::swiftUIPreviews:
        return "/Library/Developer/Xcode/UserData/Previews/Simulator Devices";
    case SideBar::archives:
        return "/Library/Developer/Xcode/Archives";
    case SideBar::documents:
        return "/Library/Developer/Xcode/DocumentationCache";
    }
    return {};
}

std::uint64_t sizeOf(const std::string &path, bool *partial) {
    auto missed = [partial] {
        if (partial)
            *partial = true;
    };
    // An empty path, such as a runtime entry without a "path" member gives, counts 0 and leaves
    // `partial` as it was.
    if (path.empty())
        return 0;
    struct stat st;
    // A link counts as the link itself, even one to a folder: removing it removes nothing it
    // points to, so the size of what it points to is not what the clean-up frees.
    std::error_code ec;
    // Anything that is not a real folder, a missing path included (its type is not_found), takes
    // this branch; an lstat failure here gives 0.
    if (fs::symlink_status(path, ec).type() != fs::file_type::directory) {
        const int ret = ::lstat(path.c_str(), &st);
        if (ret != 0) {
            TW_INFO("get folder size error with ret: " + std::to_string(ret));
            return 0;
        }
        return static_cast<std::uint64_t>(st.st_size);
    }
    std::uint64_t total = 0;
    // A folder we may not read (or enter) is skipped: the size then misses what it holds.
    if (::access(path.c_str(), R_OK | X_OK) != 0)
        missed();
    // skip_permission_denied steps over folders that cannot be opened instead of ending the walk,
    // which is why each folder is also checked with access() to mark the size partial. The walk
    // yields only what lies below `path`, so the folder's own entry is not in `total`.
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const int ret = ::lstat(it->path().c_str(), &st);
        if (ret != 0) {
            TW_INFO("get folder size error with ret: " + std::to_string(ret));
            missed();
            continue;
        }
        total += static_cast<std::uint64_t>(st.st_size);
        // A folder the walk cannot enter is still counted by its own entry size, but what it holds
        // is missed.
        if (S_ISDIR(st.st_mode) && ::access(it->path().c_str(), R_OK | X_OK) != 0)
            missed();
    }
    // An error that ended the walk early leaves the rest uncounted.
    if (ec)
        missed();
    return total;
}

Date lastModifyDate(const std::string &path) {
    struct stat st;
    // lstat, so for a link this is the link's own time, not that of what it points to.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return Date{};
    return fromTimespec(st.st_mtim);
}

std::vector<Folder> subFolders(const std::string &path) {
    std::vector<Folder> out;
    for (auto &[name, full] : childFolders(path))
        out.push_back(folderAt(name, full));
    return out;
}

std::vector<Folder> documentFolders(const std::string &path) {
    std::vector<Folder> out;
    for (auto &[name, full] : childFolders(path)) {
        const auto inner = listing(full);
        // `inner.front()` is the first name of the sorted listing, and listing() filters nothing,
        // so whatever entry sorts first names the title; a folder "A" holding "x" and "y" becomes
        // "A (x)".
        out.push_back(folderAt(inner.empty() ? name : name + " (" + inner.front() + ")", full));
    }
    return out;
}

std::vector<Folder> runtimeCacheFolders(const std::string &path) {
    std::vector<Folder> out;
    for (auto &[name, full] : childFolders(path)) {
        // Every entry of a child folder gets that child folder's date, read once, not a date of
        // its own.
        const Date date = lastModifyDate(full);
        for (const auto &inner : listing(full)) {
            if (inner == ".DS_Store")
                continue;
            // A name like kRuntimePrefix + "iOS-17-2.21C62" loses the prefix, splits at the dots
            // into "iOS-17-2" and "21C62", and becomes "iOS 17.2 (21C62)". A name with no second
            // part keeps only the first, and a name without the prefix is split as it stands.
            std::string rest = inner;
            replaceAll(rest, kRuntimePrefix, "");
            const auto parts = split(rest, '.');
            std::string title = runtimeWords(parts[0]);
            if (parts.size() >= 2 && !parts[1].empty())
                title += " (" + parts[1] + ")";
            Folder f{std::move(title), full + "/" + inner};
            // The size is that of the second-level entry itself, which is also what removal would
            // take.
            f.size = sizeOf(f.path, &f.partial);
            f.lastModify = date;
            out.push_back(std::move(f));
        }
    }
    return out;
}

std::vector<Folder> simulatorFolders(const std::string &path) {
    std::vector<Folder> out;
    for (auto &[name, full] : childFolders(path))
        out.push_back(folderAt(deviceTitle(full + "/device.plist").value_or(name), full));
    return out;
}

std::optional<Date> parseInternetDate(std::string_view s) {
    // yyyy-MM-ddTHH:mm:ss followed by Z or +HH:MM / -HH:MM (or without the colon)
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        if (at + n > s.size())
            return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
         se = digits(17, 2);
    // The digits lambda has already checked that all six fields fit, so the string holds at least
    // 19 characters and the separator indexes here are in range. A second of 60 is let through and
    // rolls into the next minute when added: "…T23:59:60Z" lands on the next day's 00:00:00.
    if (!y || !mo || !d || !h || !mi || !se || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
        s[13] != ':' || s[16] != ':' || *h > 23 || *mi > 59 || *se > 60)
        return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year(*y), std::chrono::month(*mo),
                                          std::chrono::day(*d)};
    // Catches days the month lacks, such as 2023-02-29.
    if (!day.ok())
        return std::nullopt;
    int offsetMinutes = 0;
    // The zone is everything after the seconds, so fractional seconds such as ".5Z" end up here
    // and are refused.
    auto zone = s.substr(19);
    if (zone == "Z" || zone == "z") {
    } else if (zone.size() >= 5 && (zone[0] == '+' || zone[0] == '-')) {
        const bool colon = zone.size() == 6 && zone[3] == ':';
        if (zone.size() != (colon ? 6u : 5u))
            return std::nullopt;
        // The hours sit at 20–21, right after the sign; the minutes start at 23 after a colon, as
        // in "+02:00", or at 22 without one, as in "+0200".
        auto oh = digits(20, 2), om = digits(colon ? 23 : 22, 2);
        if (!oh || !om || *oh > 23 || *om > 59)
            return std::nullopt;
        offsetMinutes = (*oh * 60 + *om) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const auto local = std::chrono::sys_days(day) + std::chrono::hours(*h) + std::chrono::minutes(*mi) +
                       std::chrono::seconds(*se);
    // Subtracting the offset turns local time into UTC: "2024-03-01T09:15:00+02:00" gives an
    // offset of 120 minutes and 07:15 UTC.
    const auto when = (local - std::chrono::minutes(offsetMinutes)).time_since_epoch();
    // Dates the clock cannot hold (before 1678 or after 2262) are refused, not wrapped around.
    using std::chrono::seconds;
    if (when > std::chrono::duration_cast<seconds>(Date::duration::max()) ||
        when < std::chrono::duration_cast<seconds>(Date::duration::min()))
        return std::nullopt;
    return Date(std::chrono::duration_cast<Date::duration>(when));
}

Result<std::vector<Folder>, std::string> runtimeFoldersFromDocument(std::string_view json) {
    // ordered_json keeps the document's key order, so runtimes of equal size stay in that order
    // through the stable sort in folders().
    auto parsed = parseOutsideJson<nlohmann::ordered_json>(json);
    if (!parsed)
        return fail(parsed.error());
    const nlohmann::ordered_json &document = *parsed;
    std::vector<Folder> out;
    if (!document.is_object())
        return out;
    // Gives an empty string for a value that is not an object, a missing key or a member that is
    // not a string, so a broken entry still yields a Folder with empty fields rather than an
    // error.
    auto text = [](const nlohmann::ordered_json &o, const char *key) {
        if (!o.is_object())
            return std::string();
        auto it = o.find(key);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    for (const auto &[key, value] : document.items()) {
        std::string title = text(value, "runtimeIdentifier");
        replaceAll(title, kRuntimePrefix, "");
        title = runtimeWords(std::move(title));
        const std::string build = text(value, "build");
        if (!build.empty())
            title += " (" + build + ")";
        // The identifier becomes the Folder path, which LiveCacheCleaner::remove hands to the
        // runtime delete. The on-disk path serves only for the size, and a missing or unparsable
        // lastUsedAt leaves the epoch.
        Folder f{std::move(title), text(value, "identifier")};
        f.size = sizeOf(text(value, "path"), &f.partial);
        f.lastModify = parseInternetDate(text(value, "lastUsedAt")).value_or(Date{});
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<Folder> folders(SideBar s, const std::string &home,
                            const std::function<std::vector<Folder>()> &runtimeFolders) {
    std::vector<Folder> list;
    const std::string path = home + std::string(relativePath(s));
    switch (s) {
    case SideBar::runtimes:
        // A null function gives an empty runtimes list.
        list = runtimeFolders ? runtimeFolders() : std::vector<Folder>{};
        break;
    case SideBar::derivedData:
    case SideBar::deviceSupport:
    case SideBar::archives:
        list = subFolders(path);
        break;
    case SideBar::simulators:
    case SideBar::swiftUIPreviews:
        list = simulatorFolders(path);
        break;
    case SideBar::runtimeCaches:
        list = runtimeCacheFolders(path);
        break;
    case SideBar::documents:
        list = documentFolders(path);
        break;
    }
    // A stable sort on a strict greater-than keeps the listers' name or document order among
    // folders of equal size.
    std::stable_sort(list.begin(), list.end(),
                     [](const Folder &a, const Folder &b) { return a.size > b.size; });
    return list;
}

} // namespace tw::cleanfordeveloper
