/*
 * Keeps the caret's colour swatch in step with the cursor store. Each store change reaches render,
 * which compares the literal's text with the last one seen. When the text differs, render animates
 * from the colour drawn now to the new one. Each animation step stores its colour and repaints,
 * and paintEvent fills the square with that colour.
 */
#include "ui/cursor/CursorColorView.h"

#include "ui/common/Color.h"
#include "ui/common/Theme.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVariantAnimation>

namespace tw::ui {

CursorColorView::CursorColorView(CursorStore store, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)), m_change(new QVariantAnimation(this)) {
    setFixedSize(kSide, kSide);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    QColor shade = Theme::secondary();
    shade.setAlphaF(shade.alphaF() * 0.5);
    shadow->setColor(shade);
    shadow->setBlurRadius(16); // a shadow radius of 8
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);
    m_change->setDuration(kChangeMs);
    m_change->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_change, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_color = v.value<QColor>();
        update();
    });
    m_observation = m_store.observe([this] { render(m_store.state()); });
    // The swatch is first drawn with the colour just found, without a change from clear.
    m_literal = m_store.state().color.color;
    m_color = m_target = toQColor(colorFromHex(m_literal));
}

void CursorColorView::render(const cursor::State &state) {
    // The literal's text is compared, not the parsed colour, so a store change that leaves the
    // literal alone keeps a running change going.
    if (state.color.color == m_literal)
        return;
    m_literal = state.color.color;
    m_target = toQColor(colorFromHex(m_literal));
    // Stopping first lets a new change start from the mid-change colour instead of jumping.
    m_change->stop();
    m_change->setStartValue(m_color);
    m_change->setEndValue(m_target);
    m_change->start();
}

void CursorColorView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), m_color);
}

} // namespace tw::ui
