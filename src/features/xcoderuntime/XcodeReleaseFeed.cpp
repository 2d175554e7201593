/*
 * Turns the release feed into rows. fetchXcodes GETs base + "/data.json" with a body-size limit
 * and hands the body to parseXcodes. parseXcodes first bounds the release and value counts with a
 * character scan (shapeOf), then parses the body and maps each top-level element through
 * readRelease. readRelease reads each field by a KeyPath lookup through helpers that give a
 * default for any missing or mistyped value, so a malformed element still becomes a row, only with
 * empty fields.
 */
#include "features/xcoderuntime/XcodeReleaseFeed.h"

#include "base/ByteCount.h"
#include "support/HttpClient.h"
#include "support/Logger.h"
#include "support/OutsideJson.h"

#include <cmath>
#include <limits>

namespace tw::xcodedownload {

using Json = nlohmann::json;

// At least one segment is always added. For example "a.b" gives ["a","b"], "" gives [""], and "a."
// gives ["a",""].
KeyPath::KeyPath(std::string_view text) {
    for (;;) {
        auto dot = text.find('.');
        segments.emplace_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
}

const Json *lookup(const Json &object, const KeyPath &path) {
    const Json *at = &object;
    for (const auto &key : path.segments) {
        if (!at->is_object())
            return nullptr;
        auto it = at->find(key);
        if (it == at->end())
            return nullptr;
        at = &*it;
    }
    // An empty path gives none rather than the object itself.
    return path.segments.empty() ? nullptr : at;
}

std::string displayName(const XcodeInfo &info) {
    // For example version "15.0 RC1" and build "15A240d" give "Xcode 15.0 RC1 (15A240d)".
    return "Xcode " + info.version + " (" + info.build + ")";
}

namespace {

std::string text(const Json &object, const KeyPath &path) {
    const Json *value = lookup(object, path);
    // A missing value and a value of another type both read as "".
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

long long integer(const Json &object, const KeyPath &path, long long otherwise) {
    const Json *value = lookup(object, path);
    if (!value || !value->is_number())
        return otherwise;
    // Signed integers are returned as they are. An unsigned value above the long long maximum
    // falls back to `otherwise`.
    if (value->is_number_integer())
        return value->get<long long>();
    if (value->is_number_unsigned())
        return value->get<unsigned long long>() >
                       static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? otherwise
                   : static_cast<long long>(value->get<unsigned long long>());
    // A number written with a fraction counts only when it is a whole number.
    const double d = value->get<double>();
    // The 9.0e18 bound stays below 2^63 (about 9.22e18), so the cast below is defined. For example
    // 12.0 gives 12, while 12.5 or 1e19 give `otherwise`.
    if (std::trunc(d) != d || std::abs(d) > 9.0e18)
        return otherwise;
    return static_cast<long long>(d);
}

bool truth(const Json &object, const KeyPath &path) {
    const Json *value = lookup(object, path);
    // Only a JSON true counts; the string "true" or the number 1 read as false.
    return value && value->is_boolean() && value->get<bool>();
}

// "<number> (<build>)" of the first entry of the list at "<prefix><id>", empty unless both exist.
std::string toolVersion(const Json &object, const std::string &path) {
    const Json *list = lookup(object, KeyPath(path));
    // The path is like "compilers.clang". It must lead to a non-empty array whose first element is
    // an object; anything else gives "".
    if (!list || !list->is_array() || list->empty() || !list->front().is_object())
        return {};
    const Json &first = list->front();
    auto field = [&](const char *key) {
        auto it = first.find(key);
        return it != first.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string number = field("number"), build = field("build");
    return number.empty() || build.empty() ? std::string() : number + " (" + build + ")";
}

XcodeInfo readRelease(const Json &element) {
    // A non-object element is read as an empty object. It gives a row whose text fields are all
    // "", whose date is "0-0-0", and whose tool versions are empty.
    static const Json empty = Json::object();
    const Json &e = element.is_object() ? element : empty;
    XcodeInfo info;
    info.build = text(e, "version.build");
    info.downloadURL = text(e, "links.download.url");
    info.checksum = text(e, "checksums.sha1");
    info.releaseDate = std::to_string(integer(e, "date.year", 0)) + "-" +
                       std::to_string(integer(e, "date.month", 0)) + "-" +
                       std::to_string(integer(e, "date.day", 0));
    info.relesaNotesURL = text(e, "links.notes.url");
    info.requires_ = text(e, "requires");

    std::string mark;
    // -1 stands for an absent rc or beta, so rc 0 is kept and gives "RC0".
    const long long rc = integer(e, "version.release.rc", -1), beta = integer(e, "version.release.beta", -1);
    // A true "release" flag wins over rc, and rc wins over beta. For example number "15.0" with rc
    // 1 gives "15.0 RC1".
    if (truth(e, "version.release.release"))
        mark.clear();
    else if (rc >= 0)
        mark = "RC" + std::to_string(rc);
    else if (beta >= 0)
        mark = "Beta" + std::to_string(beta);
    info.version = text(e, "version.number") + (mark.empty() ? "" : " " + mark);

    // The ids are added in this fixed order even when the feed has no such entry; the version is
    // then empty.
    for (const char *id : {"clang", "swift"})
        info.compilers.push_back({id, toolVersion(e, std::string("compilers.") + id)});
    for (const char *id : {"iOS", "macOS", "watchOS", "tvOS", "visionOS"})
        info.sdks.push_back({id, toolVersion(e, std::string("sdks.") + id)});
    return info;
}

// The values of a JSON text (every comma and opening bracket outside strings starts one) and the
// elements of its top level, counted without parsing.
struct Shape {
    // Starts at 1 to count the outermost value.
    std::size_t values = 1;
    std::size_t topLevel = 0;
};
// For example "[1,2,3]" gives values 4 (1, the "[", and 2 commas) and topLevel 3. "[]" gives
// topLevel 0.
Shape shapeOf(std::string_view text) {
    Shape shape;
    std::size_t depth = 0;
    bool inString = false, topLevelEmpty = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The byte after a backslash is skipped, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        // The first non-blank, non-closing byte at depth 1 counts the first element, and each
        // later comma at depth 1 adds one. For an object top level this counts members.
        if (depth == 1 && topLevelEmpty && c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != ']' &&
            c != '}') {
            topLevelEmpty = false;
            shape.topLevel = 1;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
            ++shape.values;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ',') {
            ++shape.values;
            if (depth == 1)
                ++shape.topLevel;
        }
    }
    return shape;
}

} // namespace

Result<std::vector<XcodeInfo>, std::string> parseXcodes(std::string_view body) {
    // Bounded before parsing: the document and the rows it makes stay a few times the body.
    const Shape shape = shapeOf(body);
    // Checked on the raw text, so an oversized list is refused before any document is built.
    if (shape.topLevel > kMaxReleases)
        return fail("the release list holds more than " + std::to_string(kMaxReleases) + " releases");
    if (shape.values > kMaxFeedValues)
        return fail("the release list holds more than " + std::to_string(kMaxFeedValues) + " values");
    auto parsed = parseOutsideJson<Json>(body);
    if (!parsed)
        return fail(parsed.error());
    const Json &document = *parsed;
    // An object top level gives no rows and no error.
    if (document.is_object())
        return std::vector<XcodeInfo>{};
    if (!document.is_array())
        return fail(std::string("the top level is neither an array nor an object"));
    std::vector<XcodeInfo> rows;
    rows.reserve(document.size());
    for (const auto &element : document)
        rows.push_back(readRelease(element));
    return rows;
}

std::string releasesURL() {
    return serviceURL(kReleasesURLVariable, kDefaultReleasesURL);
}

std::vector<XcodeInfo> fetchXcodes(HttpClient &urlSession, const std::string &base, std::stop_token stop,
                                   std::string *error) {
    HttpRequest request;
    // `base` must not end with "/", or the path gets a doubled slash.
    request.url = base + "/data.json";
    // The feed is a few megabytes of JSON; parsed, it takes some times that.
    request.maxBodyBytes = kMaxFeedBytes;
    auto response = urlSession.send(request, stop);
    // An over-limit body is reported with the byte limit; any other transport failure carries the
    // client's own message.
    auto rows = response ? parseXcodes(response->body)
                : response.error().kind == HttpErrorKind::tooLarge
                    ? fail("the release list is larger than " + byteCountText(kMaxFeedBytes))
                    : fail(response.error().message);
    // Every failure ends here as an empty list. Only the error text tells it apart from a feed
    // that really has no releases.
    if (!rows) {
        TW_ERROR("fetch xcodes error: " + rows.error());
        if (error)
            *error = rows.error();
        return {};
    }
    return *rows;
}

} // namespace tw::xcodedownload
