#include "ui/cursor/GlidePath.h"

#include <algorithm>
#include <cmath>

namespace tw::ui {

GlidePath::GlidePath(QPoint from, QPoint to, int durationMs, QEasingCurve curve)
    : m_from(from), m_to(to), m_duration(std::max(0, durationMs)), m_curve(std::move(curve)) {}

QPoint GlidePath::at(int ms) const {
    if (ms >= m_duration)
        return m_to;
    if (ms <= 0)
        return m_from;
    const double progress = m_curve.valueForProgress(double(ms) / m_duration);
    const QPoint way = m_to - m_from;
    return m_from + QPoint(int(std::lround(way.x() * progress)), int(std::lround(way.y() * progress)));
}

int GlidePath::nextStep(int ms, int minGapMs) const {
    const int earliest = std::max(ms + std::max(1, minGapMs), 0);
    if (earliest >= m_duration)
        return m_duration;
    // Each coordinate only ever moves towards its end, so once the pixel differs from the one at
    // `ms` it stays different: the first such moment is found by halving.
    const QPoint now = at(ms);
    if (at(earliest) != now)
        return earliest;
    int same = earliest, other = m_duration;
    if (at(other) == now)
        return m_duration;
    while (other - same > 1) {
        const int mid = same + (other - same) / 2;
        (at(mid) == now ? same : other) = mid;
    }
    return other;
}

} // namespace tw::ui
