/*
 * Moves the caret through a TextLines by graphemes, code points and words, and tells which way a
 * line reads. Each move first finds the offset's line. At the line's edge it steps over the break
 * to the neighbouring line, and at the text's ends it stops at 0 or the length. Graphemes come
 * from QTextBoundaryFinder over a short window beside the offset, words from WordRules through a
 * LineReader, and direction from the line's first strong letter.
 */
#include "ui/common/TextMoves.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tw::ui {

namespace {

// How much of a line is read at a time when looking for the letter that gives its direction.
constexpr qsizetype kDirectionWindow = 256;
// How much is read around a place when looking for the character's bounds.
constexpr qsizetype kCharacterWindow = 64;

} // namespace

namespace moves {

qsizetype nextCharacter(const TextLines &lines, qsizetype offset) {
    const int line = lines.lineOf(offset);
    const qsizetype end = lines.lineEnd(line);
    // At or past the line's end, Right crosses the break as one step: to the next line's start, or
    // to the text's end on the last line.
    if (offset >= end)
        return line + 1 < lines.lineCount() ? lines.lineStart(line + 1) : lines.length();
    const QString window = lines.text(offset, std::min(end, offset + kCharacterWindow));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    const qsizetype next = finder.toNextBoundary();
    // If the finder reports no boundary, the whole window is taken, so the caret still moves
    // forward.
    return offset + (next > 0 ? next : window.size());
}

qsizetype previousCharacter(const TextLines &lines, qsizetype offset) {
    const int line = lines.lineOf(offset);
    const qsizetype start = lines.lineStart(line);
    if (offset <= start)
        return line > 0 ? lines.lineEnd(line - 1) : 0;
    // At most kCharacterWindow units are read back; the finder starts at the window's end, and a
    // negative answer falls back to the window's start.
    const qsizetype from = std::max(start, offset - kCharacterWindow);
    const QString window = lines.text(from, offset);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    return from + std::max<qsizetype>(0, previous);
}

qsizetype previousCodePoint(const TextLines &lines, qsizetype offset) {
    const int line = lines.lineOf(offset);
    if (offset <= lines.lineStart(line))
        return line > 0 ? lines.lineEnd(line - 1) : 0;
    // A split at offset - 1 means the unit before the caret is a low surrogate, so both halves go.
    return lines.splitsPair(offset - 1) ? offset - 2 : offset - 1;
}

bool rightToLeft(const TextLines &lines, int line) {
    // Read a stretch at a time: a line of code has a letter in its first words.
    const qsizetype end = lines.lineEnd(line);
    for (qsizetype from = lines.lineStart(line); from < end; from += kDirectionWindow) {
        // One unit past the stretch, so that a surrogate pair cut at its end is read whole.
        const QString stretch = lines.text(from, std::min(end, from + kDirectionWindow + 1));
        const qsizetype stop = std::min<qsizetype>(stretch.size(), kDirectionWindow);
        for (qsizetype i = 0; i < stop; ++i) {
            char32_t c = stretch[i].unicode();
            if (stretch[i].isHighSurrogate() && i + 1 < stretch.size() && stretch[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(stretch[i], stretch[i + 1]);
                ++i;
            }
            // Only DirL, DirR and DirAL decide; digits, blanks and other weak or neutral
            // characters are passed over.
            switch (QChar::direction(c)) {
            case QChar::DirL:
                return false;
            case QChar::DirR:
            case QChar::DirAL:
                return true;
            default:
                break;
            }
        }
    }
    // A line with no strong letter, or an empty one, reads left to right.
    return false;
}

qsizetype nextWord(const TextLines &lines, qsizetype offset) {
    const int line = lines.lineOf(offset);
    const LineReader reader(lines, line);
    if (offset >= reader.end())
        return line + 1 < lines.lineCount() ? lines.lineStart(line + 1) : lines.length();
    return words::nextWord(reader, offset);
}

qsizetype previousWord(const TextLines &lines, qsizetype offset) {
    const int line = lines.lineOf(offset);
    const LineReader reader(lines, line);
    if (offset <= reader.start())
        return line > 0 ? lines.lineEnd(line - 1) : 0;
    return words::previousWord(reader, offset);
}

// There is no line step here: the word is looked for only in the offset's own line.
std::optional<qsizetype> startOfWord(const TextLines &lines, qsizetype offset) {
    return words::startOfWord(LineReader(lines, lines.lineOf(offset)), offset);
}

std::optional<qsizetype> endOfWord(const TextLines &lines, qsizetype offset) {
    return words::endOfWord(LineReader(lines, lines.lineOf(offset)), offset);
}

std::optional<std::pair<qsizetype, qsizetype>> wordAt(const TextLines &lines, qsizetype offset) {
    return words::wordAt(LineReader(lines, lines.lineOf(offset)), offset);
}

} // namespace moves
} // namespace tw::ui
