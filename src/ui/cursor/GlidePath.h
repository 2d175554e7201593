// Where a glide stands at each moment, and when what is seen of it next moves by a whole pixel: a
// glide is drawn only at those moments, so that a step of a few pixels costs a few moves, and
// nothing wakes while it would show the same pixels.
#pragma once

#include <QEasingCurve>
#include <QPoint>

namespace tw::ui {

class GlidePath {
public:
    // From `from` to `to` in `durationMs`, along `curve` (one that runs from 0 to 1 without going
    // back, as the toolkit's in-out curves do).
    GlidePath(QPoint from, QPoint to, int durationMs,
              QEasingCurve curve = QEasingCurve(QEasingCurve::InOutQuad));

    // The whole pixel shown `ms` after the start: `to` from the end on.
    QPoint at(int ms) const;
    // The first moment after `ms` at which at() shows another pixel (the end at the latest), but
    // not before `ms + minGapMs` (no more often than a screen shows frames).
    int nextStep(int ms, int minGapMs) const;
    int duration() const { return m_duration; }
    QPoint to() const { return m_to; }

private:
    QPoint m_from, m_to;
    int m_duration;
    QEasingCurve m_curve;
};

} // namespace tw::ui
