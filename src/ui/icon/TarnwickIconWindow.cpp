#include "ui/icon/TarnwickIconWindow.h"

#include "accessibility/GeometryUtils.h"
#include "platform_qt/X11Desktop.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QPainter>
#include <QVBoxLayout>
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
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_color = v.value<QColor>();
        update();
    });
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
        m_pulse->stop();
        m_color = m_defaultColor;
        update();
    }
}

void TarnwickIconView::setBlended(bool blended) {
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
    const qreal ratio = devicePixelRatioF();
    QImage image = picture(size(), ratio);
    image.setDevicePixelRatio(ratio);
    QPainter p(this);
    p.drawImage(QPoint(0, 0), image);
}

TarnwickIconWindow::TarnwickIconWindow(TarnwickIconView::Store store,
                                       std::function<ax::ScreenLayout()> screens)
    // Kept from the window manager (override-redirect): it never frames, places or focuses the icon,
    // which stands exactly where the location mark puts it.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                           Qt::BypassWindowManagerHint),
      m_screens(std::move(screens)), m_shaper(this) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle("Tarnwick icon");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QColor primary = Theme::primary();
    primary.setAlphaF(0.8);
    m_view = new TarnwickIconView(std::move(store), primary, this);
    layout->addWidget(m_view);
    if (X11Desktop *x11 = X11Desktop::instance()) {
        m_compositing = x11->compositing();
        connect(x11, &X11Desktop::compositingChanged, this, &TarnwickIconWindow::setCompositing);
    }
    m_view->setBlended(m_compositing);
    // Nothing is drawn until it is first shown.
    m_shaper.shape(QRegion(), QRegion());
}

void TarnwickIconWindow::setCompositing(bool compositing) {
    m_compositing = compositing;
    m_view->setBlended(compositing);
    reshape();
}

void TarnwickIconWindow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    reshape();
}

void TarnwickIconWindow::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    reshape();
}

void TarnwickIconWindow::reshape() {
    // Only a shown window draws its icon (it is shaped again as it is shown, before it is mapped).
    // Drawing the icon for its shape delivers pending resizes, which land here again.
    if (m_reshaping || !isVisible())
        return;
    m_reshaping = true;
    // The view fills the window once the layout has run; measured at the window's own size.
    m_view->setGeometry(rect());
    if (m_compositing)
        m_shaper.shape(std::nullopt, QRegion());
    else
        m_shaper.shape(opaquePixels(m_view->picture(size(), devicePixelRatioF())), QRegion());
    m_reshaping = false;
}

void TarnwickIconWindow::setFrame(const ax::Rect &frame) {
    ax::ScreenLayout layout = m_screens ? m_screens() : ax::ScreenLayout{};
    // Placement coordinates have y upwards from the primary screen's bottom; Qt's run downwards
    // from its top. Flipping is the same operation both ways.
    ax::Rect topLeft = ax::GeometryUtils::flipRect(frame, layout);
    QRect geometry(int(std::lround(topLeft.minX())), int(std::lround(topLeft.minY())),
                   int(std::lround(std::abs(frame.width))), int(std::lround(std::abs(frame.height))));
    setGeometry(geometry);
    m_placed = true;
    if (!m_hidden && !m_away && !isVisible())
        show();
    // Kept from the window manager: raised by hand over the editor it stands beside.
    if (isVisible())
        raise();
}

void TarnwickIconWindow::setShown(bool shown) {
    m_hidden = !shown;
    setVisible(!m_hidden && !m_away);
}

void TarnwickIconWindow::setEditorWindowShown(bool shown) {
    m_away = !shown;
    // Back only where it was: an icon never placed stays away.
    setVisible(!m_hidden && !m_away && m_placed);
    if (isVisible())
        raise();
}

} // namespace tw::ui
