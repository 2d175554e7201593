// The text view's laid-out lines: one QTextLayout a line, kept while the line stays near the screen,
// moved along when an edit adds or takes lines before it. A line longer than kLongLine that is not
// wrapped is laid out only in a stretch around the place needed (four times the columns on screen,
// at most kLongLine units, laid out as if every character before it were as wide as an "x"), so a
// line of megabytes costs what a screenful costs. Apart from the view because laying out is what a
// line costs: this cache pays it once while the line stays near the screen, and the view, which
// keeps no copy of the text, asks it for every line it paints. Main thread.
#pragma once

#include "ui/common/TextLines.h"

#include <QFont>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <unordered_map>

namespace tw::ui {

class LineLayouts {
public:
    // Lines longer than this many code units are laid out only around the place needed (when lines
    // are not wrapped).
    static constexpr qsizetype kLongLine = 4096;

    // One line laid out: its text from `from` on (the line's start but for a very long line that is
    // not wrapped, of which a stretch around the place needed is laid out, at `x` from the start).
    struct Layout {
        std::unique_ptr<QTextLayout> layout;
        qsizetype from = 0, to = 0;
        qreal x = 0;
    };

    // `wrapWidth` gives the width of the text on screen (lines are wrapped at it, when they are).
    explicit LineLayouts(std::function<qreal()> wrapWidth) : m_wrapWidth(std::move(wrapWidth)) {}

    // What is laid out, and how; each change lets go of every layout.
    void setLines(const TextLines *lines);
    void setFont(const QFont &font, qreal rowHeight, qreal charWidth);
    void setTabStop(qreal distance);
    void setWraps(bool wrap);

    // `line` laid out; of a long line, a stretch with `near` well inside it (the line's start when
    // negative, or the stretch kept, whatever it holds).
    const Layout &of(int line, qsizetype near = -1) const;
    // Lets go of every layout (a change of the view's width, of the lines shown).
    void drop() const { m_layouts.clear(); }
    // After an edit that turned `removedLines` line breaks from `line` on into `addedLines`, and
    // moved the text after it by `unitDelta`: the layouts of lines touched go, those after move.
    void shift(int line, int removedLines, int addedLines, qsizetype unitDelta) const;
    // Lays `layout` out in rows as the view's lines are (a composition shown in the caret's line).
    void layOut(QTextLayout &layout) const;

private:
    std::function<qreal()> m_wrapWidth;
    const TextLines *m_lines = nullptr;
    QFont m_font;
    qreal m_rowHeight = 16;
    qreal m_charWidth = 8;
    qreal m_tabStop = 32;
    bool m_wrap = false;
    // Lines laid out, by line; those that leave the screen far behind go.
    mutable std::unordered_map<int, Layout> m_layouts;
};

} // namespace tw::ui
