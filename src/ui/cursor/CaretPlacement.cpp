/*
 * Places a box against the caret's line inside a screen area: under the line, over it, or on the
 * side with more room, then clamped into the area. lineTop serves both the placement and the room,
 * and keepInside does the final clamp.
 */
#include "ui/cursor/CaretPlacement.h"

#include <algorithm>

namespace tw::ui {

namespace {
// The line the caret stands on is at least a point high: content over it never covers its point.
int lineTop(const CaretLine &caret) {
    // Example: point.y 500 gives 499 with height 0, or 480 with height 20.
    return caret.point.y() - std::max(1, caret.height);
}
} // namespace

QPoint keepInside(QPoint at, QSize size, const QRect &area) {
    if (area.isEmpty())
        return at;
    // right() + 1 is the exclusive edge, and the max is applied last, so a box wider than the area
    // gets area.left(). Example: area 0..99, width 30, x 90 becomes 70.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - size.height())));
    return at;
}

QPoint placeAtCaret(const CaretLine &caret, QSize size, const QRect &area, bool preferOver) {
    const QPoint under = caret.point - QPoint(0, 1);
    const QPoint over(caret.point.x(), lineTop(caret) - size.height());
    if (area.isEmpty())
        return preferOver ? over : under;
    // Example: area bottom 999, caret y 950, height 20, box 100 high. The room under is 51 and
    // does not fit, the room over is 930 and does, so the box goes over.
    const int roomUnder = area.bottom() + 1 - under.y(), roomOver = lineTop(caret) - area.top();
    const bool fitsUnder = roomUnder >= size.height(), fitsOver = roomOver >= size.height();
    bool above;
    if (preferOver)
        above = fitsOver || (!fitsUnder && roomOver > roomUnder);
    else
        above = !fitsUnder && (fitsOver || roomOver > roomUnder);
    return keepInside(above ? over : under, size, area);
}

QSize roomAtCaret(const CaretLine &caret, const QRect &area) {
    if (area.isEmpty())
        return {};
    const int under = area.bottom() + 1 - (caret.point.y() - 1), over = lineTop(caret) - area.top();
    return {area.width(), std::clamp(std::max(under, over), 0, area.height())};
}

} // namespace tw::ui
