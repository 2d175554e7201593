// Where the caret overlay's content stands on the screen that holds the caret: its own place (its
// top-left corner 1 point above the caret point, on the bottom edge of the caret's line) whenever that
// fits inside the screen's available area; otherwise moved just enough to fit: over the caret's line
// when it runs past the bottom, to the left when it runs past the right edge.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tw::ui {

// The caret's line: `point` is its bottom-left corner, `height` its height (0 when unknown: the
// content is then kept off the point itself only).
struct CaretLine {
    QPoint point;
    int height = 0;
};

// Where a box of `size` goes for `caret` inside `area`. Below the line when it fits there, else over
// it when it fits there, else on the side with more room; with `preferOver`, over the line whenever it
// fits there. Across, it starts at the caret and moves left as far as the area's right edge needs.
// An empty `area` limits nothing.
QPoint placeAtCaret(const CaretLine &caret, QSize size, const QRect &area, bool preferOver = false);

// `at` moved as little as it takes to put a box of `size` inside `area`; a box larger than the
// area keeps its top-left corner inside. An empty `area` limits nothing.
QPoint keepInside(QPoint at, QSize size, const QRect &area);

// The room a box may take for `caret` inside `area`: the area's width, and the taller of the room
// under the caret's line and the room over it.
QSize roomAtCaret(const CaretLine &caret, const QRect &area);

} // namespace tw::ui
