#include "ui/TarnwickIconWindow.h"

#include "accessibility/GeometryUtils.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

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

void TarnwickIconView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    int side = std::max(1, std::min(width(), height()));
    QPixmap icon = tintedSymbol("menu_icon", side, m_color);
    p.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), icon);
}

TarnwickIconWindow::TarnwickIconWindow(TarnwickIconView::Store store,
                                       std::function<ax::ScreenLayout()> screens)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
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
    // Nothing is drawn until it is first shown.
    m_shaper.shape({}, false);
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
    m_shaper.shape(paintedRegion(m_view, m_view->rect()), false);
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
    if (!m_hidden && !isVisible())
        show();
}

void TarnwickIconWindow::setShown(bool shown) {
    m_hidden = !shown;
    if (shown)
        show();
    else
        hide();
}

} // namespace tw::ui
