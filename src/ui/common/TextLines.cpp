/*
 * Gives TextLines its default answers from its text and line bounds, picks where a long line may
 * be cut, and refills a LineReader's window whenever a character outside it is asked for.
 */
#include "ui/common/TextLines.h"

#include <algorithm>

namespace tw::ui {

bool TextLines::splitsPair(qsizetype offset) const {
    if (offset <= 0 || offset >= length())
        return false;
    const QString two = text(offset - 1, offset + 1);
    return two.size() == 2 && two[0].isHighSurrogate() && two[1].isLowSurrogate();
}

void TextLines::visitLongLines(int from, int to, qsizetype over,
                               const std::function<void(int, qsizetype)> &visit) const {
    for (int line = std::max(0, from); line <= std::min(to, lineCount() - 1); ++line)
        if (const qsizetype length = lineEnd(line) - lineStart(line); length > over)
            visit(line, length);
}

qsizetype cutNear(QStringView units, qsizetype at, qsizetype reach) {
    // How many marks may follow a character before a cut goes between them.
    constexpr qsizetype kMarkRun = 32;
    qsizetype cut = at;
    // Looks back for a blank. With "ab cdef", at 5 and reach 4, units[2] is the blank, so the cut
    // is 3, just after it.
    for (qsizetype k = at; k > std::max<qsizetype>(0, at - reach); --k) {
        if (units[k - 1] == u' ') {
            cut = k;
            break;
        }
    }
    const auto joined = [&](qsizetype k) { return units[k].isLowSurrogate() || units[k].isMark(); };
    qsizetype back = cut;
    while (back > std::max<qsizetype>(0, cut - kMarkRun) && joined(back))
        --back;
    // If the marks run on past kMarkRun, the cut stays where it was, moved back one only to keep a
    // surrogate pair whole.
    return !joined(back) ? back : units[cut].isLowSurrogate() ? cut - 1 : cut;
}

char16_t LineReader::at(std::int64_t offset) const {
    if (offset < m_from || offset >= m_from + m_text.size()) {
        // A new window is centred on the offset and clamped so that it starts inside the line and
        // ends by its end.
        m_from = std::clamp<qsizetype>(offset - kWindow / 2, start(),
                                       std::max<qsizetype>(start(), end() - kWindow));
        m_text = m_lines.text(m_from, std::min<qsizetype>(end(), m_from + kWindow));
    }
    return m_text[offset - m_from].unicode();
}

} // namespace tw::ui
