/*
 * Converts between UTF-8 and UTF-16 and counts the length of one in the other. Every path runs a
 * fast ASCII step first and falls back to one code point at a time only when that step does not
 * apply: sixteen units with SSE2 where the build has it, then eight units tested as one 64-bit
 * word, then decode/encode. toUtf16 sizes its buffer generously and trims it afterwards. toUtf8
 * sizes its buffer exactly with utf8Length, so both must treat every unit the same way. Malformed
 * UTF-8 and lone surrogates both become U+FFFD.
 */
#include "accessibility/Utf16.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw::ax {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing `i`; malformed input yields U+FFFD for one byte.
char32_t decode(std::string_view s, std::size_t &i) {
    // Example: "é" is C3 A9. The lead byte C3 gives extra = 1 and cp = 0x03. The continuation byte
    // A9 then gives cp = (0x03 << 6) | 0x29 = 0xE9.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // `i + extra` is the index of the last byte the sequence needs, so it must be below
    // `s.size()`. On failure only the lead byte is consumed, and the bytes after it are decoded
    // afresh on the next call.
    if (i + extra >= s.size()) { // truncated sequence
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values beyond U+10FFFF and encoded surrogates. For example, C0 80
    // decodes to 0, which is below min 0x80. It gives one U+FFFD for C0, and the stray 80 then
    // gives a second one, so there is one per bad byte.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return cp;
}

// Writes `cp` as UTF-8 at `out`; returns the position after it.
char *encode(char *out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Editor texts run to megabytes and are mostly ASCII: runs of ASCII are copied eight units at a
// time, and the buffers are sized once up front instead of growing a character at a time.
constexpr std::size_t kBlock = 8;

bool asciiBlock(const char *p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // A unit is ASCII exactly when its top bit is clear, so one mask over the word tests all eight
    // bytes at once.
    return (word & 0x8080808080808080ull) == 0;
}

bool asciiBlock(const char16_t *p) {
    std::uint64_t words[2];
    std::memcpy(words, p, sizeof words);
    // Eight UTF-16 units fill two words. A unit is ASCII only when none of its bits above 0x7F are
    // set, which is what each 0xFF80 lane tests.
    return ((words[0] | words[1]) & 0xFF80FF80FF80FF80ull) == 0;
}

// Sixteen units at a time where the machine has the vector registers for it: whole-text
// conversions of multi-megabyte texts run on every ":" command. Each gives how many it converted
// (0 or 16) from the front of what is left.
#if defined(__SSE2__)
std::size_t widenAscii(const char *from, std::size_t left, char16_t *to) {
    if (left < 16)
        return 0;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    // Any byte with its top bit set puts a 1 in the movemask, and then the caller falls back to
    // the slower paths.
    if (_mm_movemask_epi8(bytes) != 0)
        return 0;
    const __m128i zero = _mm_setzero_si128();
    // Interleaving each byte with a zero byte widens it to a little-endian 16-bit unit.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 8), _mm_unpackhi_epi8(bytes, zero));
    return 16;
}
bool asciiUnits16(const char16_t *from) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 8));
    const __m128i above = _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi16(static_cast<short>(0xFF80)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) == 0xFFFF;
}
std::size_t narrowAscii(const char16_t *from, std::size_t left, char *to) {
    if (left < 16 || !asciiUnits16(from))
        return 0;
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 8));
    // packus saturates each 16-bit lane to one byte. All lanes were checked to be below 0x80, so
    // nothing is altered.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_packus_epi16(low, high));
    return 16;
}
std::size_t countAscii(const char16_t *from, std::size_t left) {
    return left >= 16 && asciiUnits16(from) ? 16 : 0;
}
#else
std::size_t widenAscii(const char *, std::size_t, char16_t *) {
    return 0;
}
std::size_t narrowAscii(const char16_t *, std::size_t, char *) {
    return 0;
}
std::size_t countAscii(const char16_t *, std::size_t) {
    return 0;
}
#endif

// The number of UTF-8 bytes toUtf8 writes for `utf16`.
std::size_t utf8Length(std::u16string_view utf16) {
    // This must count exactly what toUtf8 writes: toUtf8 sizes its string with this result and
    // never grows it.
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        if (const std::size_t wide = countAscii(utf16.data() + i, utf16.size() - i)) {
            n += wide;
            i += wide - 1;
            continue;
        }
        if (i + kBlock <= utf16.size() && asciiBlock(utf16.data() + i)) {
            n += kBlock;
            i += kBlock - 1;
            continue;
        }
        const char16_t u = utf16[i];
        if (u < 0x80) {
            n += 1;
        } else if (u < 0x800) {
            n += 2;
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
                   utf16[i + 1] <= 0xDFFF) {
            n += 4;
            ++i;
        } else {
            n += 3; // also a lone surrogate, written as U+FFFD
        }
    }
    return n;
}

} // namespace

std::u16string toUtf16(std::string_view utf8) {
    // UTF-16 never takes more code units than UTF-8 takes bytes.
    std::u16string out(utf8.size(), u'\0');
    char16_t *to = out.data();
    const char *from = utf8.data();
    for (std::size_t i = 0; i < utf8.size();) {
        // widenAscii needs at least 16 bytes left and writes 16 units. The buffer always has room
        // for this, since each of those bytes also counts toward `out`'s size.
        if (const std::size_t wide = widenAscii(from + i, utf8.size() - i, to)) {
            to += wide;
            i += wide;
            continue;
        }
        if (i + kBlock <= utf8.size() && asciiBlock(from + i)) {
            for (std::size_t k = 0; k < kBlock; ++k) {
                *to++ = static_cast<unsigned char>(from[i + k]);
            }
            i += kBlock;
            continue;
        }
        const char32_t cp = decode(utf8, i);
        // Example: U+1F600 minus 0x10000 is 0xF600. Its top ten bits, 0x3D, give D83D, and its low
        // ten bits, 0x200, give DE00.
        if (cp >= 0x10000) {
            *to++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            *to++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            *to++ = static_cast<char16_t>(cp);
        }
    }
    // Trims the unused tail that the byte-count sizing left behind.
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

std::string toUtf8(std::u16string_view utf16) {
    std::string out(utf8Length(utf16), '\0');
    char *to = out.data();
    const char16_t *from = utf16.data();
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        if (const std::size_t wide = narrowAscii(from + i, utf16.size() - i, to)) {
            to += wide;
            i += wide - 1;
            continue;
        }
        if (i + kBlock <= utf16.size() && asciiBlock(from + i)) {
            for (std::size_t k = 0; k < kBlock; ++k) {
                *to++ = static_cast<char>(from[i + k]);
            }
            i += kBlock - 1;
            continue;
        }
        const char16_t u = from[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && from[i + 1] >= 0xDC00 &&
            from[i + 1] <= 0xDFFF) {
            to = encode(to, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(from[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            to = encode(to, kReplacement);
        } else {
            to = encode(to, u);
        }
    }
    return out;
}

// This uses the same decode as toUtf16, so it gives the size toUtf16's result will have: two units
// for code points above U+FFFF and one for everything else, including each U+FFFD.
std::int64_t utf16Length(std::string_view utf8) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        if (i + kBlock <= utf8.size() && asciiBlock(utf8.data() + i)) {
            n += kBlock;
            i += kBlock;
            continue;
        }
        n += decode(utf8, i) >= 0x10000 ? 2 : 1;
    }
    return n;
}

} // namespace tw::ax
