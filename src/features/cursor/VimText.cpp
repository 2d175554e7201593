/*
 * Finds UTF-16 code units and substrings, builds line-start tables from plain or held text, and
 * maps offsets to a line and column. LineTable keeps sorted start offsets beginning at 0, together
 * with the text length, and its length and position queries read both; findText is built on
 * findUnit.
 */
#include "features/cursor/VimText.h"

#include <algorithm>
#include <cstring>

namespace tw::vim {

std::size_t findUnit(std::u16string_view text, char16_t unit, std::size_t from) {
    // Texts run to megabytes: four units are compared at a time, as lanes of one word.
    constexpr std::uint64_t kOnes = 0x0001000100010001ull;
    constexpr std::uint64_t kHighs = 0x8000800080008000ull;
    const std::uint64_t spread = kOnes * unit;
    const char16_t *data = text.data();
    std::size_t i = from;
    for (; i + 4 <= text.size(); i += 4) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        word ^= spread; // a lane equal to `unit` is now zero
        // After the XOR, a lane that matched is zero, and subtracting one per lane sets its high
        // bit while ~word drops lanes whose high bit was already set. The break only says that
        // some lane matched; the unit loop below then finds which one and also covers the last
        // fewer-than-four units.
        if (((word - kOnes) & ~word & kHighs) != 0) {
            break;
        }
    }
    for (; i < text.size(); ++i) {
        if (data[i] == unit) {
            return i;
        }
    }
    return std::u16string_view::npos;
}

std::size_t findText(std::u16string_view text, std::u16string_view needle, std::size_t from) {
    const std::u16string_view rest = needle.substr(1);
    while (from + needle.size() <= text.size()) {
        // The search for the first unit stops rest.size() units short of the end, so each
        // candidate has room for the whole needle: "ab" in "xab" searches "xa", finds 1 and
        // matches.
        const std::size_t at = findUnit(text.substr(0, text.size() - rest.size()), needle.front(), from);
        if (at == std::u16string_view::npos) {
            break;
        }
        if (text.substr(at + 1, rest.size()) == rest) {
            return at;
        }
        from = at + 1;
    }
    return std::u16string_view::npos;
}

LineTable::LineTable(std::u16string_view text) : m_textLength(static_cast<Offset>(text.size())) {
    m_starts.push_back(0);
    for (std::size_t at = findUnit(text, u'\n'); at != std::u16string_view::npos;
         at = findUnit(text, u'\n', at + 1)) {
        // A "\n" at offset n starts a line at n + 1: "a\nb\n" gives starts 0, 2 and 4, the last
        // line empty.
        m_starts.push_back(static_cast<Offset>(at + 1));
    }
}

LineTable::LineTable(const ChunkedText &text)
    : m_starts(text.lineStarts(0, text.lineCount())), m_textLength(text.size()) {}

Offset LineTable::length(Offset line) const {
    const Offset end = line + 1 < lineCount() ? start(line + 1) - 1 : m_textLength;
    return end - start(line);
}

TextPosition LineTable::position(Offset offset) const {
    offset = std::clamp<Offset>(offset, 0, m_textLength);
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), offset);
    const Offset line = static_cast<Offset>(after - m_starts.begin()) - 1;
    return {line, offset - start(line)};
}

TextRange clamp(TextRange range, Offset length) {
    const Offset lower = std::clamp<Offset>(range.lower, 0, length);
    // Upper is clamped from lower, so a reversed range becomes empty at its lower end: (5, 2) in a
    // text of 10 gives (5, 5).
    const Offset upper = std::clamp<Offset>(range.upper, lower, length);
    return {lower, upper};
}

} // namespace tw::vim
