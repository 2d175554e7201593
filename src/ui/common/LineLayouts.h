// The text view's laid-out lines: one QTextLayout a line, kept while the line stays near the screen,
// moved along when an edit adds or takes lines before it. A line longer than kLongLine is never laid
// out whole, so that a line of megabytes costs what a screenful costs:
// - not wrapped, it is laid out in a stretch around the place needed (four times the columns on
//   screen, at most kLongLine units, laid out as if every character before it were as wide as an "x");
// - wrapped, it is cut into pieces of about kLongLine units (after a blank near the cut when there is
//   one, never inside a character), each laid out on its own, when it is needed, and starting a row of
//   its own. Where the cuts fall depends on the text alone, never on the width, so nothing but the
//   pieces on screen is ever laid out, measured or estimated.
// The view goes up and down by pieces: a line that is not cut is one piece, so that without wrapping
// the pieces are the lines. Apart from the view because laying out is what a line costs: this cache
// pays it once while the line stays near the screen, and the view, which keeps no copy of the text,
// asks it for every line it paints. Main thread.
#pragma once

#include "ui/common/TextLines.h"

#include <QFont>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tw::ui {

class LineLayouts {
public:
    // Lines longer than this many code units are laid out a stretch (not wrapped) or a piece (wrapped)
    // at a time.
    static constexpr qsizetype kLongLine = 4096;

    // One piece laid out: its text from `from` to `to` (for a very long line that is not wrapped, a
    // stretch around the place needed, laid out at `x` from the line's start).
    struct Layout {
        std::unique_ptr<QTextLayout> layout;
        qsizetype from = 0, to = 0;
        qreal x = 0;
    };

    // `wrapWidth` gives the width of the text on screen (lines are wrapped at it, when they are).
    explicit LineLayouts(std::function<qreal()> wrapWidth) : m_wrapWidth(std::move(wrapWidth)) {}

    // What is laid out, and how. Each change lets go of every layout; the lines and the wrapping
    // measure the lines anew (each line's length, in one pass where the lines allow).
    void setLines(const TextLines *lines);
    void setFont(const QFont &font, qreal rowHeight, qreal charWidth);
    void setTabStop(qreal distance);
    void setWraps(bool wrap);

    // ---- the pieces, counted over the whole text ----
    int pieceCount() const;
    // The first piece of `line` (of the line after the last: pieceCount()).
    int firstPiece(int line) const;
    int lineOfPiece(int piece) const;
    // The piece that shows `offset`: at a cut, the piece after it (as a wrapped row's end shows on
    // the next row).
    int pieceOf(qsizetype offset) const;
    // Where `piece` starts and ends, in code units of the text.
    std::pair<qsizetype, qsizetype> span(int piece) const;

    // `piece` laid out; of a long line that is not wrapped, a stretch with `near` well inside it (the
    // line's start when negative, or the stretch kept, whatever it holds).
    const Layout &of(int piece, qsizetype near = -1) const;
    // Lets go of every layout (a change of the view's width, of the lines shown).
    void drop() const { m_layouts.clear(); }
    // After an edit at `at` that turned `removedLines` line breaks from `line` on into `addedLines`,
    // and moved the text after it by `unitDelta`: the lines touched are measured again, the layouts
    // of the pieces touched go (those of the line's pieces that end well before `at` stay), and
    // those after move along.
    void shift(int line, int removedLines, int addedLines, qsizetype at, qsizetype unitDelta);
    // Lays `layout` out in rows as the view's lines are (a composition shown in the caret's line).
    void layOut(QTextLayout &layout) const;

private:
    // A line cut into pieces; `before`: the pieces past the first of the lines cut before it.
    struct CutLine {
        int line = 0;
        int pieces = 0;
        int before = 0;
    };
    // The cut lines from `line` on.
    std::vector<CutLine>::const_iterator cutFrom(int line) const;
    int piecesOf(int line) const;
    // Where piece `k` of `line` (of `pieces`) starts.
    qsizetype cut(int line, int k, int pieces) const;
    // Measures the lines [from, to] and puts those to be cut in their place among the cut lines.
    void measure(int from, int to);
    void countPieces();
    Layout make(qsizetype from, qsizetype to, qreal x) const;
    // Lets go of the layouts far from `piece` when many are kept.
    void forgetFarFrom(int piece) const;

    std::function<qreal()> m_wrapWidth;
    const TextLines *m_lines = nullptr;
    QFont m_font;
    qreal m_rowHeight = 16;
    qreal m_charWidth = 8;
    qreal m_tabStop = 32;
    bool m_wrap = false;
    std::vector<CutLine> m_cut; // by line; only when wrapped
    int m_extraPieces = 0;      // the pieces past the first of every cut line
    // Pieces laid out, by piece; those that leave the screen far behind go.
    mutable std::unordered_map<int, Layout> m_layouts;
};

} // namespace tw::ui
