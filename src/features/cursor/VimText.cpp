#include "features/cursor/VimText.h"

#include <unicode/unistr.h>

#include <algorithm>

namespace tw::cursor {

LineTable::LineTable(std::u16string_view text) : m_textLength(static_cast<Offset>(text.size())) {
    m_starts.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n') {
            m_starts.push_back(static_cast<Offset>(i + 1));
        }
    }
}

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
    const Offset upper = std::clamp<Offset>(range.upper, lower, length);
    return {lower, upper};
}

std::u16string toUtf16(std::string_view utf8) {
    const auto text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

std::string toUtf8(std::u16string_view utf16) {
    std::string out;
    icu::UnicodeString(false, utf16.data(), static_cast<int32_t>(utf16.size())).toUTF8String(out);
    return out;
}

} // namespace tw::cursor
