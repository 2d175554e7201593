/*
 * Draws a spinner of concentric rings and wraps a control so the spinner can take its place. Each
 * ring gets a random arc and its own endless 0 to 360 degree animation, which writes the ring's
 * rotation and asks for a repaint on every step. The animations start on show and stop on hide,
 * and paintEvent draws each ring at its current angle. ShowIndicator puts the content and a
 * fixed-size indicator in one layout and keeps exactly one of them visible.
 */
#include "ui/common/IndicatorView.h"

#include "ui/common/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace tw::ui {

IndicatorView::IndicatorView(unsigned count, double width, double spacing, QWidget *parent)
    : QWidget(parent), m_width(width), m_spacing(spacing) {
    auto *random = QRandomGenerator::global();
    for (unsigned i = 0; i < count; ++i) {
        // The arc starts 0 to 45 degrees in and ends 120 to 270 degrees in, so it covers 75 to 270
        // degrees.
        Ring ring{random->bounded(0, 46), 120 + random->bounded(0, 151)};
        // The default animation lasts 0.35 s; each ring runs at 0.2 to 0.6 of that speed.
        double speed = 0.2 + random->generateDouble() * 0.4;
        ring.animation = new QVariantAnimation(this);
        ring.animation->setStartValue(0.0);
        ring.animation->setEndValue(360.0);
        // For example, speed 0.2 gives 1750 ms a turn and speed 0.6 about 583 ms.
        ring.animation->setDuration(static_cast<int>(350 / speed));
        ring.animation->setLoopCount(-1);
        ring.animation->setEasingCurve(QEasingCurve::Linear);
        m_rings.push_back(ring);
    }
    // Connected once the vector is full, and by index, so each lambda finds its ring even though
    // push_back may have moved the elements.
    for (std::size_t i = 0; i < m_rings.size(); ++i)
        connect(m_rings[i].animation, &QVariantAnimation::valueChanged, this, [this, i](const QVariant &v) {
            m_rings[i].degreesRotating = v.toDouble();
            update();
        });
}

double IndicatorView::ringRadius(double side, double width, double spacing, unsigned index) {
    // Rings are stroked on their radius, so the outer edge of ring 0 touches the square; e.g. side
    // 20, width 1, spacing 2 gives 9.5, 6.5 and 3.5.
    return side / 2 - width / 2 - (spacing + width) * index;
}

bool IndicatorView::animating() const {
    for (const auto &r : m_rings)
        if (r.animation->state() != QAbstractAnimation::Running)
            return false;
    // With no rings the loop finds nothing stopped, so emptiness is tested apart.
    return !m_rings.empty();
}

void IndicatorView::showEvent(QShowEvent *) {
    for (auto &r : m_rings)
        r.animation->start();
}

void IndicatorView::hideEvent(QHideEvent *) {
    for (auto &r : m_rings)
        r.animation->stop();
}

void IndicatorView::paintEvent(QPaintEvent *) {
    double side = std::min(width(), height());
    QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(square, 5, 5);
    p.setClipPath(clip);
    QPen pen(Theme::accent(), m_width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    QPointF centre = square.center();
    for (unsigned i = 0; i < m_rings.size(); ++i) {
        const Ring &ring = m_rings[i];
        double r = ringRadius(side, m_width, m_spacing, i);
        // Inner rings are skipped when the square is too small for them.
        if (r <= 0)
            continue;
        p.save();
        p.translate(centre);
        p.rotate(ring.degreesRotating);
        // Clockwise on screen from the start angle to the end angle.
        p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), -ring.startDegrees * 16,
                  -(ring.endDegrees - ring.startDegrees) * 16);
        p.restore();
    }
}

// The indicator has 3 rings, 1 pixel wide, 2 pixels apart, and starts hidden so the content shows
// first.
ShowIndicator::ShowIndicator(QWidget *content, double length, QWidget *parent)
    : QWidget(parent), m_content(content), m_indicator(new IndicatorView(3, 1, 2, this)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(this);
    layout->addWidget(content);
    m_indicator->setFixedSize(static_cast<int>(length), static_cast<int>(length));
    layout->addWidget(m_indicator, 0, Qt::AlignCenter);
    m_indicator->hide();
}

void ShowIndicator::setShowIndicator(bool show) {
    m_show = show;
    m_content->setVisible(!show);
    m_indicator->setVisible(show);
}

} // namespace tw::ui
