#include "features/cursor/VimText.h"

#include <algorithm>

namespace tw::vim {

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

} // namespace tw::vim
