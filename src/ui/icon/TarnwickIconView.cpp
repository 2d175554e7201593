#include "ui/icon/TarnwickIconView.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace tw::ui {

TarnwickIconView::TarnwickIconView(Store store, QColor defaultColor, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)), m_defaultColor(defaultColor), m_color(defaultColor),
      m_pulse(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Linear, 0.3 s each way, back and forth for as long as the flag is on.
    m_pulse->setDuration(kPulseMs);
    m_pulse->setStartValue(m_defaultColor);
    m_pulse->setKeyValueAt(0.5, Theme::accent());
    m_pulse->setEndValue(m_defaultColor);
    m_pulse->setLoopCount(-1);
    connect(m_pulse, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setColor(v.value<QColor>()); });
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

bool TarnwickIconView::pulsing() const {
    return m_pulse->state() == QAbstractAnimation::Running;
}

void TarnwickIconView::render(const icon::State &state) {
    if (state.inProgress && !pulsing()) {
        m_pulse->start();
    } else if (!state.inProgress) {
        // Most notices change nothing the icon shows: it is painted again only when its colour did.
        m_pulse->stop();
        setColor(m_defaultColor);
    }
}

void TarnwickIconView::setColor(const QColor &color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void TarnwickIconView::setBlended(bool blended) {
    if (blended == m_blended)
        return;
    m_blended = blended;
    update();
}

QImage TarnwickIconView::picture(QSize size, qreal ratio) const {
    const QSize device(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)));
    QImage image(device, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    if (device.isEmpty())
        return image;
    const int side = std::max(1, std::min(device.width(), device.height()));
    {
        QPainter p(&image);
        p.drawPixmap(QRect((device.width() - side) / 2, (device.height() - side) / 2, side, side),
                     tintedSymbol("menu_icon", side, m_color));
    }
    if (!m_blended) {
        // Half opaque or more is the icon, at the icon's own colour; the rest is not drawn at all.
        QColor solid = m_color;
        solid.setAlpha(255);
        const QRgb in = solid.rgba();
        for (int y = 0; y < image.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] = qAlpha(row[x]) >= 128 ? in : 0;
        }
    }
    return image;
}

void TarnwickIconView::paintEvent(QPaintEvent *) {
    // The picture is made again only when what it shows changed (a repaint for an Expose of the
    // window shows the same one).
    const qreal ratio = devicePixelRatioF();
    if (m_shown.isNull() || m_shownSize != size() || m_shownRatio != ratio || m_shownColor != m_color ||
        m_shownBlended != m_blended) {
        m_shown = picture(size(), ratio);
        m_shown.setDevicePixelRatio(ratio);
        m_shownSize = size();
        m_shownRatio = ratio;
        m_shownColor = m_color;
        m_shownBlended = m_blended;
    }
    QPainter p(this);
    p.drawImage(QPoint(0, 0), m_shown);
}

} // namespace tw::ui
