#include "ui/common/LineLayouts.h"

#include <QTextOption>

#include <algorithm>
#include <cstdlib>

namespace tw::ui {

namespace {

// Wide enough for any line: lines that are not wrapped never are.
constexpr qreal kNoWrapWidth = 1e6;
// Pieces laid out and kept at once, at most: those on screen and a few around them.
constexpr std::size_t kKeptLayouts = 256;
// How far before a cut a blank is looked for, to cut after it.
constexpr qsizetype kCutReach = LineLayouts::kLongLine / 5;

int piecesFor(qsizetype length) {
    return int((length + LineLayouts::kLongLine - 1) / LineLayouts::kLongLine);
}

} // namespace

void LineLayouts::setLines(const TextLines *lines) {
    m_lines = lines;
    drop();
    m_cut.clear();
    if (m_wrap && m_lines)
        measure(0, m_lines->lineCount() - 1);
    countPieces();
}

void LineLayouts::setFont(const QFont &font, qreal rowHeight, qreal charWidth) {
    m_font = font;
    m_rowHeight = rowHeight;
    m_charWidth = charWidth;
    drop();
}

void LineLayouts::setTabStop(qreal distance) {
    m_tabStop = distance;
    drop();
}

void LineLayouts::setWraps(bool wrap) {
    m_wrap = wrap;
    setLines(m_lines);
}

// ---- the pieces ----

void LineLayouts::measure(int from, int to) {
    std::vector<CutLine> found;
    m_lines->visitLongLines(from, to, kLongLine, [&](int line, qsizetype length) {
        found.push_back({line, piecesFor(length), 0});
    });
    m_cut.insert(cutFrom(from), found.begin(), found.end());
}

void LineLayouts::countPieces() {
    m_extraPieces = 0;
    for (CutLine &c : m_cut) {
        c.before = m_extraPieces;
        m_extraPieces += c.pieces - 1;
    }
}

std::vector<LineLayouts::CutLine>::const_iterator LineLayouts::cutFrom(int line) const {
    return std::lower_bound(m_cut.begin(), m_cut.end(), line,
                            [](const CutLine &c, int l) { return c.line < l; });
}

int LineLayouts::piecesOf(int line) const {
    const auto it = cutFrom(line);
    return it != m_cut.end() && it->line == line ? it->pieces : 1;
}

int LineLayouts::pieceCount() const {
    return m_lines->lineCount() + m_extraPieces;
}

int LineLayouts::firstPiece(int line) const {
    const auto it = cutFrom(line);
    return line + (it != m_cut.end() ? it->before : m_extraPieces);
}

int LineLayouts::lineOfPiece(int piece) const {
    // The first cut line whose last piece is this one or after it.
    const auto it = std::lower_bound(m_cut.begin(), m_cut.end(), piece, [](const CutLine &c, int p) {
        return c.line + c.before + c.pieces - 1 < p;
    });
    if (it != m_cut.end() && it->line + it->before <= piece)
        return it->line;
    return piece - (it != m_cut.end() ? it->before : m_extraPieces);
}

qsizetype LineLayouts::cut(int line, int k, int pieces) const {
    const qsizetype start = m_lines->lineStart(line);
    if (k <= 0)
        return start;
    if (k >= pieces)
        return m_lines->lineEnd(line);
    const qsizetype at = start + k * kLongLine;
    // The blanks looked back over, and the marks a character may carry.
    const qsizetype from = std::max(start, at - kCutReach - 40);
    return from + cutNear(m_lines->text(from, at + 1), at - from, kCutReach);
}

int LineLayouts::pieceOf(qsizetype offset) const {
    const int line = m_lines->lineOf(offset);
    const int first = firstPiece(line), pieces = piecesOf(line);
    if (pieces == 1)
        return first;
    // A piece's cut is at or a little before its share of the line.
    int k = int(std::clamp<qsizetype>((offset - m_lines->lineStart(line)) / kLongLine, 0, pieces - 1));
    if (k + 1 < pieces && offset >= cut(line, k + 1, pieces))
        ++k;
    return first + k;
}

std::pair<qsizetype, qsizetype> LineLayouts::span(int piece) const {
    const int line = lineOfPiece(piece);
    const int k = piece - firstPiece(line), pieces = piecesOf(line);
    if (pieces == 1)
        return {m_lines->lineStart(line), m_lines->lineEnd(line)};
    return {cut(line, k, pieces), cut(line, k + 1, pieces)};
}

// ---- laying out ----

void LineLayouts::layOut(QTextLayout &layout) const {
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLeadingIncluded(true);
        row.setLineWidth(m_wrap ? m_wrapWidth() : kNoWrapWidth);
        row.setPosition(QPointF(0, y));
        y += m_wrap ? row.height() : m_rowHeight;
    }
    layout.endLayout();
}

void LineLayouts::forgetFarFrom(int piece) const {
    if (m_layouts.size() <= kKeptLayouts)
        return;
    // Those far from this one go; the pieces around it stay.
    for (auto it = m_layouts.begin(); it != m_layouts.end();)
        it = std::abs(it->first - piece) > int(kKeptLayouts) / 4 ? m_layouts.erase(it) : std::next(it);
}

LineLayouts::Layout LineLayouts::make(qsizetype from, qsizetype to, qreal x) const {
    Layout l;
    l.from = from;
    l.to = to;
    l.x = x;
    l.layout = std::make_unique<QTextLayout>(m_lines->text(from, to), m_font);
    QTextOption option;
    option.setWrapMode(m_wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTabStopDistance(m_tabStop);
    l.layout->setTextOption(option);
    l.layout->setCacheEnabled(true);
    layOut(*l.layout);
    return l;
}

const LineLayouts::Layout &LineLayouts::of(int piece, qsizetype near) const {
    if (m_wrap) {
        if (auto it = m_layouts.find(piece); it != m_layouts.end())
            return it->second;
        forgetFarFrom(piece);
        const auto [from, to] = span(piece);
        Layout &slot = m_layouts[piece];
        slot = make(from, to, 0);
        return slot;
    }
    const qsizetype start = m_lines->lineStart(piece), end = m_lines->lineEnd(piece);
    const bool partial = end - start > kLongLine;
    // A stretch four times the columns on screen: the quarter kept on either side of the place
    // needed covers the screen. A key in a long line lays out no more than that.
    const qsizetype stretch =
        std::clamp<qsizetype>(4 * (qsizetype(m_wrapWidth() / m_charWidth) + 1), kLongLine / 4, kLongLine);
    if (auto it = m_layouts.find(piece); it != m_layouts.end()) {
        const Layout &kept = it->second;
        // A stretch of a long line serves while the place needed is well inside it.
        if (!partial || near < 0 ||
            (near >= (kept.from > start ? kept.from + stretch / 4 : start) &&
             near <= (kept.to < end ? kept.to - stretch / 4 : end)))
            return kept;
    }
    forgetFarFrom(piece);
    qsizetype from = start, to = end;
    qreal x = 0;
    if (partial) {
        // Laid out as if every character before the stretch were as wide as an "x" (exact for the
        // fixed-pitch font's own characters).
        if (near < 0)
            near = start;
        from = std::clamp<qsizetype>(near - stretch / 2, start, end - stretch);
        to = from + stretch;
        if (from > start && m_lines->splitsPair(from))
            --from;
        if (to < end && m_lines->splitsPair(to))
            ++to;
        x = qreal(from - start) * m_charWidth;
    }
    Layout &slot = m_layouts[piece];
    slot = make(from, to, x);
    return slot;
}

void LineLayouts::shift(int line, int removedLines, int addedLines, qsizetype at, qsizetype unitDelta) {
    const int first = firstPiece(line), firstPieces = piecesOf(line);
    const int after = firstPiece(line + removedLines + 1);
    if (m_wrap) {
        // The lines touched go from the cut lines, those after move, and the touched ones are measured.
        auto from = m_cut.begin() + (cutFrom(line) - m_cut.cbegin());
        auto to = m_cut.begin() + (cutFrom(line + removedLines + 1) - m_cut.cbegin());
        from = m_cut.erase(from, to);
        for (auto it = from; it != m_cut.end(); ++it)
            it->line += addedLines - removedLines;
        measure(line, line + addedLines);
        countPieces();
    }
    if (m_layouts.empty())
        return;
    const int moved = firstPiece(line + addedLines + 1) - after;
    const qsizetype lineStart = m_lines->lineStart(line);
    std::unordered_map<int, Layout> kept;
    kept.reserve(m_layouts.size());
    for (auto &[piece, layout] : m_layouts) {
        if (piece < first) {
            kept.emplace(piece, std::move(layout));
        } else if (piece >= after) {
            // The piece moved, and so did the offsets of what was laid out of it.
            layout.from += unitDelta;
            layout.to += unitDelta;
            kept.emplace(piece + moved, std::move(layout));
        } else if (m_wrap && piece - first + 1 < firstPieces &&
                   lineStart + (piece - first + 1) * kLongLine < at) {
            // A piece of the line before the edit, its cut read before it too.
            kept.emplace(piece, std::move(layout));
        }
    }
    m_layouts = std::move(kept);
}

} // namespace tw::ui
