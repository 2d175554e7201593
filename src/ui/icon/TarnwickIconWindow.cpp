#include "ui/icon/TarnwickIconWindow.h"

#include "accessibility/GeometryUtils.h"
#include "platform_qt/X11Desktop.h"
#include "ui/common/Theme.h"

#include <QVBoxLayout>

#include <cmath>

namespace tw::ui {

TarnwickIconWindow::TarnwickIconWindow(TarnwickIconView::Store store,
                                       std::function<ax::ScreenLayout()> screens, X11Desktop *x11)
    // Kept from the window manager (override-redirect): it never frames, places or focuses the icon,
    // which stands exactly where the location mark puts it.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                           Qt::BypassWindowManagerHint),
      m_screens(std::move(screens)), m_shaper(this, x11), m_x11(x11) {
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
    if (x11) {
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
    raiseAbove();
}

void TarnwickIconWindow::raiseAbove() {
    if (!isVisible())
        return;
    // The mark is told again after most keys in the editor: the raise goes unheard, so that the
    // toolkit does not answer the notice of a restack that changed nothing with round trips.
    if (!(m_x11 && m_x11->raiseQuietly(windowHandle())))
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
    raiseAbove();
}

} // namespace tw::ui
