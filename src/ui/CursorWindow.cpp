#include "ui/CursorWindow.h"

#include "accessibility/GeometryUtils.h"

#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace tw::ui {

CursorWindow::CursorWindow(CursorStore store, CursorView::Options options,
                           std::function<ax::ScreenLayout()> screens)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      m_screens(std::move(screens)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle("Tarnwick overlay");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new CursorView(std::move(store), std::move(options), this);
    layout->addWidget(m_view);
    connect(m_view, &CursorView::contentGeometryChanged, this, &CursorWindow::clip);
    connect(m_view, &CursorView::keyboardWanted, this, &CursorWindow::setKeyCapable);
    setGeometry(0, 0, 0, 0);
    if (m_view->content())
        clip(m_view->content()->geometry());
}

void CursorWindow::present() {
    const ax::ScreenLayout layout = m_screens ? m_screens() : ax::ScreenLayout{};
    const ax::Rect frame = ax::GeometryUtils::mainScreenFrame(layout);
    // Placement coordinates have y upwards from the primary screen's bottom; Qt's run downwards from
    // its top. Flipping is the same operation both ways.
    const ax::Rect topLeft = ax::GeometryUtils::flipRect(frame, layout);
    setGeometry(QRect(int(std::lround(topLeft.minX())), int(std::lround(topLeft.minY())),
                      int(std::lround(std::abs(frame.width))), int(std::lround(std::abs(frame.height)))));
    m_alpha = 1;
    setWindowOpacity(1);
    show();
    raise();
}

void CursorWindow::dismiss() {
    if (m_alpha != 1)
        return;
    m_alpha = 0;
    setWindowOpacity(0);
    hide();
}

void CursorWindow::activate() {
    if (!isVisible())
        return;
    raise();
    activateWindow();
}

void CursorWindow::setKeyCapable(bool capable) {
    m_keyCapable = capable;
    // Through the native window, which takes the change without being made anew (and hidden).
    if (QWindow *native = windowHandle())
        native->setFlag(Qt::WindowDoesNotAcceptFocus, !capable);
    else
        setWindowFlag(Qt::WindowDoesNotAcceptFocus, !capable);
}

void CursorWindow::clip(QRect content) {
    QRect area = content.adjusted(-kMargin, -kMargin, kMargin, kMargin);
    if (area.isEmpty())
        area = QRect(0, 0, 1, 1);
    setMask(QRegion(area));
}

CursorWindow &LazyCursorWindow::window() {
    if (!m_window)
        m_window = m_make();
    return *m_window;
}

} // namespace tw::ui
