/*
 * Builds the error-code site's addresses and reads its results table. Platforms map to and from
 * the class names that mark them on the page, and a search address carries the code
 * percent-encoded. parseRows scans the body line by line. It enters the table at the first
 * <tbody>, starts a row at each <tr> and keeps it at </tr>. Inside a row, each cell line is
 * recognized by its span class, stripped of markup and tabs, and passed through decodeEntities.
 */
#include "features/queryerrorcode/ErrorCodePage.h"

#include "base/StringHelpers.h"
#include "support/HttpClient.h"

#include <unicode/utf8.h>

#include <charconv>
#include <cstdio>
#include <random>

namespace tw::queryerrorcode {

namespace {

constexpr std::string_view kPlatformMarker = "<span class=\"platform-";
constexpr std::string_view kFramework = "<span class=\"ec-framework\">";
constexpr std::string_view kHeader = "<span class=\"ec-header_file\">";
constexpr std::string_view kSymbol = "<span class=\"value-symbol\">";
constexpr std::string_view kNumber = "<span class=\"value-number\">";
constexpr std::string_view kDescription = "<span class=\"ec-description\">";

bool contains(std::string_view s, std::string_view piece) {
    return s.find(piece) != std::string_view::npos;
}

// The line with the pieces removed, one after the other, each in one pass (erasing occurrences one
// at a time would move the rest of the line once per occurrence).
std::string without(std::string_view line, std::initializer_list<std::string_view> pieces) {
    std::string value(line);
    for (auto piece : pieces)
        value = replacingAll(value, piece, "");
    return value;
}

void appendUtf8(std::string &out, char32_t c) {
    uint8_t buffer[4];
    int32_t length = 0;
    UBool error = false;
    // ICU writes one to four bytes; on an invalid code point it sets the error flag and nothing is
    // appended.
    U8_APPEND(buffer, length, 4, c, error);
    if (!error)
        out.append(reinterpret_cast<const char *>(buffer), length);
}

// The page writes some characters of its cells as entities; the table shows the characters.
std::string decodeEntities(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // A name runs from the '&' to the next ';' at most ten characters on. With no such ';', or
        // with a name not recognized below, the '&' is copied as text and the scan moves one
        // character on, so "&foo;" stays as written.
        const auto semicolon = s[i] == '&' ? s.find(';', i) : std::string_view::npos;
        if (semicolon == std::string_view::npos || semicolon - i > 10) {
            out += s[i++];
            continue;
        }
        const auto name = s.substr(i + 1, semicolon - i - 1);
        std::optional<char32_t> c;
        if (name == "amp")
            c = U'&';
        else if (name == "lt")
            c = U'<';
        else if (name == "gt")
            c = U'>';
        else if (name == "quot")
            c = U'"';
        else if (name == "apos")
            c = U'\'';
        else if (name == "nbsp")
            c = U'\u00a0';
        else if (name.size() > 1 && name[0] == '#') {
            // Numeric references are decimal after "#" and hexadecimal after "#x" or "#X"; an
            // empty or partly parsed digit run, overflow of 32 bits, zero, surrogates and values
            // above 0x10FFFF all leave the reference as text.
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const auto digits = name.substr(hex ? 2 : 1);
            std::uint32_t value = 0;
            auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
            if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() && value > 0 &&
                value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF))
                c = static_cast<char32_t>(value);
        }
        if (!c) {
            out += s[i++];
            continue;
        }
        appendUtf8(out, *c);
        i = semicolon + 1;
    }
    return out;
}

char hexDigit(int v) {
    // Uses the low four bits only; callers pass the byte shifted right by four for the high digit.
    return "0123456789ABCDEF"[v & 0xF];
}

} // namespace

std::string_view rawValue(Platform p) {
    switch (p) {
    case Platform::mac:
        return "platform-mac";
    case Platform::ios:
        return "platform-ios";
    case Platform::watch:
        return "platform-watch";
    case Platform::tv:
        return "platform-tv";
    }
    return {};
}

std::optional<Platform> platformFromRaw(std::string_view raw) {
    for (auto p : {Platform::mac, Platform::ios, Platform::watch, Platform::tv})
        if (rawValue(p) == raw)
            return p;
    return std::nullopt;
}

std::string siteURL() {
    return serviceURL(kSiteURLVariable, kDefaultSiteURL);
}

std::string searchURL(std::string_view base, std::string_view code) {
    std::string url(base);
    url += "/search/results?platform=all&framework=all&search=";
    for (unsigned char c : code) {
        // Unreserved characters pass as they are; every other byte, UTF-8 continuation bytes
        // included, becomes %XX in upper-case hex. For example, a space gives "%20" and '&' gives
        // "%26", so a typed '&' cannot end the search parameter.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hexDigit(c >> 4);
            url += hexDigit(c);
        }
    }
    return url;
}

std::string newRowId() {
    return newUUID();
}

std::vector<Row> parseRows(std::string_view body, const std::function<std::string()> &makeId) {
    std::vector<Row> rows;
    if (!isValidUTF8(body))
        return rows;
    auto fresh = [&] {
        Row row;
        row.id = makeId();
        return row;
    };
    bool inBody = false;
    bool inRow = false;
    // makeId is called for this first row and again after each </tr>, so once more than the number
    // of rows kept.
    Row row = fresh();
    std::size_t start = 0;
    while (start < body.size()) {
        auto end = body.find('\n', start);
        if (end == std::string_view::npos)
            end = body.size();
        std::string_view line = body.substr(start, end - start);
        start = end + 1;
        // Pages served with CR LF line ends would otherwise leave a CR at the end of every value.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (contains(line, "<tbody>")) {
            inBody = true;
        } else if (contains(line, "</tbody>")) {
            // Only the first table is read; a row still open here has had no </tr> and is dropped.
            break;
        } else if (!inBody) {
            continue;
        } else if (contains(line, "<tr>")) {
            inRow = true;
        } else if (contains(line, "</tr>")) {
            rows.push_back(std::move(row));
            row = fresh();
            inRow = false;
        } else if (!inRow) {
            continue;
        } else if (contains(line, kPlatformMarker)) {
            // The class wrapper is stripped to leave e.g. "platform-mac"; an unknown platform is
            // skipped, and each platform line of the row adds one entry.
            if (auto p = platformFromRaw(without(line, {"<span class=\"", "\"></span>", "\t"})))
                row.platforms.push_back(*p);
        } else if (contains(line, kFramework)) {
            row.framework = decodeEntities(without(line, {kFramework, "</span>", "\t"}));
        } else if (contains(line, kHeader)) {
            row.header = decodeEntities(without(line, {kHeader, "</span>", "<br/>", "\t"}));
        } else if (contains(line, kSymbol)) {
            row.symbol = decodeEntities(without(line, {kSymbol, "</span>", "<br/>", "\t"}));
        } else if (contains(line, kNumber)) {
            row.number = decodeEntities(without(line, {kNumber, "</span>", "\t"}));
        } else if (contains(line, kDescription)) {
            row.description = decodeEntities(without(line, {kDescription, "</span>", "\t"}));
        }
    }
    return rows;
}

} // namespace tw::queryerrorcode
