#include "ui/chat/ChatBubble.h"

#include "ui/common/Theme.h"

#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace tw::ui {

namespace {

// The bubbles' corners.
constexpr int kBubbleRadius = 5;

// The faintest fill of the theme, for bubbles and key caps.
QColor quinary() {
    QColor c = Theme::primary();
    c.setAlphaF(0.06);
    return c;
}

} // namespace

ChatBubble::ChatBubble(bool user, const ChatViewDeps &deps, QWidget *parent) : QFrame(parent), m_user(user) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 5, 8, 5);
    m_text = new ChatMarkdownView(deps.highlighter, this);
    layout->addWidget(m_text);
    // Why an answer failed, under whatever of it came. A long reason wraps within the bubble.
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small = m_error->font();
    small.setPixelSize(11);
    m_error->setFont(small);
    QPalette warning = m_error->palette();
    warning.setColor(QPalette::WindowText, QColor(0xd1, 0x24, 0x2f));
    m_error->setPalette(warning);
    m_error->hide();
    layout->addWidget(m_error);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A growing answer repaints what it adds, not all of its bubble (resizeEvent).
    setAttribute(Qt::WA_StaticContents);
    // The text paints its part of the fill itself: what lies under it is not painted.
    m_text->setFill(fill());
}

void ChatBubble::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    const QSize old = event->oldSize();
    if (old.width() != width() || height() <= 4 * kBubbleRadius || old.height() <= 4 * kBubbleRadius) {
        update();
        return;
    }
    // Only the area added is drawn anew by itself: the rounded end moved.
    const int from = std::min(old.height(), height()) - kBubbleRadius;
    update(QRect(0, from, width(), std::abs(height() - old.height()) + kBubbleRadius));
}

QColor ChatBubble::fill() {
    QColor fill = m_user ? Theme::accent() : quinary();
    if (m_user)
        fill.setAlphaF(0.5);
    // The bubble lies on the list's plain background: filled with the colour the two make together,
    // it paints without blending (a translucent fill of a whole view is split across threads, at
    // every frame of a streaming answer).
    const QColor under = palette().color(QPalette::Window);
    if (under.alpha() == 255 && fill.alpha() < 255) {
        if (under != m_under || fill != m_translucent) {
            QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
            pixel.fill(under);
            QPainter blend(&pixel);
            blend.fillRect(pixel.rect(), fill);
            blend.end();
            m_under = under;
            m_translucent = fill;
            m_opaque = pixel.pixelColor(0, 0);
        }
        fill = m_opaque;
    }
    return fill;
}

void ChatBubble::changeEvent(QEvent *event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        m_text->setFill(fill());
}

void ChatBubble::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = this->fill();
    constexpr int kRadius = kBubbleRadius;
    auto rounded = [&](const QRect &box) {
        QPainterPath path;
        path.addRoundedRect(QRectF(box), kRadius, kRadius);
        painter.fillPath(path, fill);
    };
    if (height() <= 4 * kRadius) {
        rounded(rect());
        return;
    }
    // A long answer's bubble is far taller than what is shown of it: the straight middle is a
    // plain rectangle, the rounded ends are drawn where they are exposed.
    const QRect exposed = event->rect();
    painter.fillRect(rect().adjusted(0, kRadius, 0, -kRadius).intersected(exposed), fill);
    const QRect top(0, 0, width(), kRadius), bottom(0, height() - kRadius, width(), kRadius);
    for (const QRect &end : {top, bottom}) {
        if (!end.intersects(exposed))
            continue;
        painter.save();
        painter.setClipRect(end);
        rounded(end == top ? QRect(0, 0, width(), 4 * kRadius)
                           : QRect(0, height() - 4 * kRadius, width(), 4 * kRadius));
        painter.restore();
    }
}

} // namespace tw::ui
