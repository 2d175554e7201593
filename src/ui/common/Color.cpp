/*
 * colorFromHex decodes the UTF-8 to code points, trims Unicode blanks at both ends, lowers ASCII
 * capitals, picks the "#" or "0x" prefix, and then reads two-character hexadecimal pairs for red,
 * green, blue and, when present, opacity. For example, "#FF8000" gives red 1, green 128/255, blue
 * 0 and opacity 1.
 */
#include "ui/common/Color.h"

#include <string>

namespace tw::ui {

namespace {

// UTF-8 to code points; a broken sequence counts as one character of its own.
std::u32string codePoints(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // The number of continuation bytes comes from the lead byte. ASCII and a stray
        // continuation byte get none and are taken as they stand.
        int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
        char32_t cp = extra == 0 ? c : c & (0x3f >> extra);
        std::size_t j = i + 1;
        // Reading stops at the first byte that is no continuation. A cut-short sequence becomes
        // one code point from the bits read, and the scan goes on at the byte that broke it.
        for (int k = 0; k < extra && j < text.size() && (static_cast<unsigned char>(text[j]) & 0xc0) == 0x80;
             ++k, ++j)
            cp = (cp << 6) | (static_cast<unsigned char>(text[j]) & 0x3f);
        out.push_back(cp);
        i = j;
    }
    return out;
}

bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x85 ||
           c == 0xa0 || c == 0x2028 || c == 0x2029 || c == 0x3000 || (c >= 0x2000 && c <= 0x200a);
}

int hexDigit(char32_t c) {
    if (c >= U'0' && c <= U'9')
        return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f')
        return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F')
        return static_cast<int>(c - U'A' + 10);
    return -1;
}

// Two characters as an unsigned hexadecimal number ("+f" reads as 15); 0 when they are not one.
int pair(const std::u32string &s, std::size_t at) {
    // substr stops at the end of the text, so a pair at the end can be a single character; "f"
    // alone then reads 15.
    std::u32string p = s.substr(at, 2);
    std::size_t i = 0;
    // A leading '+' is skipped. A '+' with nothing after it gives 0.
    if (!p.empty() && p[0] == U'+')
        i = 1;
    if (i >= p.size())
        return 0;
    int value = 0;
    for (; i < p.size(); ++i) {
        int d = hexDigit(p[i]);
        if (d < 0)
            return 0;
        value = value * 16 + d;
    }
    return value;
}

} // namespace

Rgba colorFromHex(std::string_view text) {
    std::u32string s = codePoints(text);
    std::size_t begin = 0, end = s.size();
    while (begin < end && isSpace(s[begin]))
        ++begin;
    while (end > begin && isSpace(s[end - 1]))
        --end;
    s = s.substr(begin, end - begin);
    // Only ASCII letters are lowered. This is what lets "0X" match the "0x" prefix below; hexDigit
    // reads both cases anyway.
    for (auto &c : s)
        if (c >= U'A' && c <= U'Z')
            c = c - U'A' + U'a';

    std::size_t start = 0, alphaAt = 0;
    bool hasAlpha = false;
    // The pairs start at 1, 3 and 5. Opacity needs 9 characters, so an 8-character "#rrggbba"
    // ignores its lone last digit and stays opaque.
    if (s.size() >= 7 && s[0] == U'#') {
        start = 1;
        hasAlpha = s.size() >= 9;
        alphaAt = 7;
    } else if (s.size() >= 8 && s[0] == U'0' && s[1] == U'x') {
        start = 2;
        hasAlpha = s.size() >= 10;
        alphaAt = 8;
    } else {
        // Any other text gives the all-zero colour, which is clear.
        return Rgba{};
    }
    // For example, "0x00ff0080" has its opacity pair at 8, giving 128/255.
    int alpha = hasAlpha ? pair(s, alphaAt) : 255;
    return Rgba{pair(s, start) / 255.0, pair(s, start + 2) / 255.0, pair(s, start + 4) / 255.0,
                alpha / 255.0};
}

QColor toQColor(const Rgba &c) {
    return QColor::fromRgbF(c.red, c.green, c.blue, c.opacity);
}

} // namespace tw::ui
