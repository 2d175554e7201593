/*
 * Implements the UTF-8 text helpers, partly by hand and partly with ICU. sequenceAt() is the
 * shared validator: isValidUTF8(), decodeUTF8Lossy() and utf8SequenceLength() walk bytes with it.
 * The trimming and percent-encoding functions decode code points with ICU's U8_NEXT/U8_PREV macros
 * and classify them through u_charType(). percentEncodedIfNeeded() depends on percentDecoded() to
 * tell whether a text is already encoded.
 */
#include "base/StringHelpers.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tw {

namespace {

// Length of the well-formed sequence at `i`, or 0 with `bad` set to how many bytes form the
// maximal ill-formed subpart there.
std::size_t sequenceAt(std::string_view s, std::size_t i, std::size_t &bad) {
    // Bytes are read as unsigned so lead bytes compare against 0x80 and above instead of going
    // negative.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80)
        return 1;
    std::size_t length;
    // Only the second byte gets a narrowed range: E0 needs A0..BF (no overlong forms), ED needs
    // 80..9F (no surrogates), F0 needs 90..BF and F4 needs 80..8F (nothing past U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0)
            lo = 0xA0;
        if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0)
            lo = 0x90;
        if (b == 0xF4)
            hi = 0x8F;
    } else {
        // C0, C1, F5..FF and stray continuation bytes never begin a sequence, so each is a
        // one-byte ill-formed subpart.
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // A truncated sequence counts the bytes present as its ill-formed subpart: "E2 82" at the
        // end gives bad = 2.
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const unsigned char c = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) {
            // `bad` is the count of bytes accepted before the failing one, so that byte starts the
            // next scan: "E0 80" gives bad = 1 and 80 is examined on its own.
            bad = k;
            return 0;
        }
    }
    return length;
}

// Tab, LF through CR, NEL, U+2028, U+2029 and the Zs category, matching the set listed for
// trimmingWhitespaceAndNewlines().
bool isWhitespaceOrNewline(UChar32 c) {
    return c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029 ||
           u_charType(c) == U_SPACE_SEPARATOR;
}

// Letters, the three mark categories and decimal digits stay literal; everything else, ASCII
// punctuation and spaces included, is escaped.
bool keptUnencoded(UChar32 c) {
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
        return true;
    default:
        return false;
    }
}

} // namespace

std::size_t utf8SequenceLength(std::string_view bytes, std::size_t at) {
    std::size_t bad = 0;
    return sequenceAt(bytes, at, bad);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isValidUTF8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        std::size_t n = sequenceAt(bytes, i, bad);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string decodeUTF8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        std::size_t n = sequenceAt(bytes, i, bad);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            // One replacement character stands for the whole maximal subpart, and `i` skips all
            // `bad` bytes of it.
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // A negative code point means ill-formed UTF-8, which ends the trim so such bytes are
        // kept.
        if (c < 0 || !isWhitespaceOrNewline(c))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        // U8_PREV moves `previous` back one code point, never before `start`, so the two scans
        // cannot cross.
        U8_PREV(s, start, previous, c);
        if (c < 0 || !isWhitespaceOrNewline(c))
            break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string trimmingTrailingNewlinesAndSpaces(std::string_view text) {
    // Trimming by characters needs valid UTF-8, so other bytes are trimmed one at a time instead.
    if (!isValidUTF8(text)) {
        // Not text: go byte by byte, still stopping at a carriage return before a line feed.
        std::size_t end = text.size();
        // For example, "ab \n" becomes "ab", while "ab\r\n" is returned as it is.
        while (end > 0 &&
               (text[end - 1] == ' ' || (text[end - 1] == '\n' && !(end >= 2 && text[end - 2] == '\r'))))
            --end;
        return std::string(text.substr(0, end));
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    int32_t end = u.length();
    // If ICU cannot make the break iterator, `end` stays at the full length and the text comes
    // back unchanged.
    if (U_SUCCESS(status)) {
        characters->setText(u);
        int32_t last = characters->last();
        while (last > 0) {
            int32_t previous = characters->previous();
            // Only a cluster of a single UTF-16 unit counts, so "\r\n" or a space with a combining
            // mark forms a longer cluster and stops the trim.
            const bool blankOrFeed =
                last - previous == 1 && (u.charAt(previous) == u'\n' || u.charAt(previous) == u' ');
            if (!blankOrFeed)
                break;
            end = previous;
            last = previous;
        }
    }
    std::string out;
    u.tempSubString(0, end).toUTF8String(out);
    return out;
}

std::string percentEncodedIfNeeded(std::string_view text) {
    auto decoded = percentDecoded(text);
    // A text with no '%' decodes to itself and is encoded; "a%20b" decodes to "a b", differs, and
    // is returned unchanged.
    if (!decoded || *decoded != text)
        return std::string(text);
    static const char hex[] = "0123456789ABCDEF";
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::string out;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // Ill-formed UTF-8 is returned as given rather than escaped byte by byte.
        if (c < 0)
            return std::string(text);
        if (keptUnencoded(c)) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
            continue;
        }
        // Every UTF-8 byte of the character is escaped: a space becomes "%20".
        for (int32_t k = start; k < i; ++k) {
            out += '%';
            out += hex[s[k] >> 4];
            out += hex[s[k] & 15];
        }
    }
    return out;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // The check needs two characters after the '%', so "a%4" gives none while "%41" decodes.
        if (i + 2 >= text.size())
            return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (!isValidUTF8(out))
        return std::nullopt;
    return out;
}

std::string replacingAll(std::string_view text, std::string_view piece, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    // An empty piece skips the loop, so the text is returned unchanged; "aaa" with "aa" replaced
    // by "b" gives "ba".
    for (auto at = text.find(piece); !piece.empty() && at != std::string_view::npos;
         at = text.find(piece, from)) {
        out.append(text, from, at - from);
        out.append(with);
        from = at + piece.size();
    }
    out.append(text, from);
    return out;
}

// Only '\n' divides, so a '\r' before it stays at the end of its line; "a\nb\n" gives "a", "b" and
// "".
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (auto at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', from)) {
        lines.emplace_back(text.substr(from, at - from));
        from = at + 1;
    }
    lines.emplace_back(text.substr(from));
    return lines;
}

std::string newUUID() {
    // One generator per thread, seeded once, so threads never share its state.
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uint64_t high = random(), low = random();
    // Forces the version nibble (bits 12..15 of the high half, printed as the third group) to 4,
    // and the top two bits of the low half to 10 as the variant.
    high = (high & ~0xF000ULL) | 0x4000ULL;           // version 4
    low = (low & ~(0xC0ULL << 56)) | (0x80ULL << 56); // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // std::tolower must be given values an unsigned char can hold, so bytes above 0x7F are
        // converted first.
        const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(prefix[i]);
        if (std::tolower(a) != std::tolower(b))
            return false;
    }
    return true;
}

} // namespace tw
