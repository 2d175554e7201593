#include "ui/common/LineLayouts.h"

#include <QTextOption>

#include <algorithm>
#include <cstdlib>

namespace tw::ui {

namespace {

// Wide enough for any line: lines that are not wrapped never are.
constexpr qreal kNoWrapWidth = 1e6;
// Lines laid out and kept at once, at most: those on screen and a few around them.
constexpr std::size_t kKeptLayouts = 256;

} // namespace

void LineLayouts::setLines(const TextLines *lines) {
    m_lines = lines;
    drop();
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
    drop();
}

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

const LineLayouts::Layout &LineLayouts::of(int line, qsizetype near) const {
    const qsizetype start = m_lines->lineStart(line), end = m_lines->lineEnd(line);
    const bool partial = !m_wrap && end - start > kLongLine;
    // A stretch four times the columns on screen: the quarter kept on either side of the place
    // needed covers the screen. A key in a long line lays out no more than that.
    const qsizetype stretch =
        std::clamp<qsizetype>(4 * (qsizetype(m_wrapWidth() / m_charWidth) + 1), kLongLine / 4, kLongLine);
    if (auto it = m_layouts.find(line); it != m_layouts.end()) {
        const Layout &kept = it->second;
        // A stretch of a long line serves while the place needed is well inside it.
        if (!partial || near < 0 ||
            (near >= (kept.from > start ? kept.from + stretch / 4 : start) &&
             near <= (kept.to < end ? kept.to - stretch / 4 : end)))
            return kept;
    }
    if (m_layouts.size() > kKeptLayouts) {
        // Those far from this one go; the lines around it stay.
        for (auto it = m_layouts.begin(); it != m_layouts.end();)
            it = std::abs(it->first - line) > int(kKeptLayouts) / 4 ? m_layouts.erase(it) : std::next(it);
    }
    Layout l;
    l.from = start;
    l.to = end;
    if (partial) {
        // Laid out as if every character before the stretch were as wide as an "x" (exact for the
        // fixed-pitch font's own characters).
        if (near < 0)
            near = start;
        l.from = std::clamp<qsizetype>(near - stretch / 2, start, end - stretch);
        l.to = l.from + stretch;
        if (l.from > start && m_lines->splitsPair(l.from))
            --l.from;
        if (l.to < end && m_lines->splitsPair(l.to))
            ++l.to;
        l.x = qreal(l.from - start) * m_charWidth;
    }
    l.layout = std::make_unique<QTextLayout>(m_lines->text(l.from, l.to), m_font);
    QTextOption option;
    option.setWrapMode(m_wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTabStopDistance(m_tabStop);
    l.layout->setTextOption(option);
    l.layout->setCacheEnabled(true);
    layOut(*l.layout);
    Layout &slot = m_layouts[line];
    slot = std::move(l);
    return slot;
}

void LineLayouts::shift(int line, int removedLines, int addedLines, qsizetype unitDelta) const {
    if (m_layouts.empty())
        return;
    std::unordered_map<int, Layout> kept;
    kept.reserve(m_layouts.size());
    for (auto &[at, layout] : m_layouts) {
        if (at < line)
            kept.emplace(at, std::move(layout));
        else if (at > line + removedLines) {
            // The line moved, and so did the offsets of what was laid out of it.
            layout.from += unitDelta;
            layout.to += unitDelta;
            kept.emplace(at - removedLines + addedLines, std::move(layout));
        }
    }
    m_layouts = std::move(kept);
}

} // namespace tw::ui
