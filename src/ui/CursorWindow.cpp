#include "ui/CursorWindow.h"

#include "accessibility/GeometryUtils.h"

#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <utility>

namespace tw::ui {

CursorWindow::CursorWindow(CursorStore store, CursorView::Options options,
                           std::function<ax::ScreenLayout()> screens)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      m_screens(std::move(screens)), m_shaper(this) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle("Tarnwick overlay");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new CursorView(std::move(store), std::move(options), this);
    layout->addWidget(m_view);
    connect(m_view, &CursorView::contentGeometryChanged, this, &CursorWindow::reshape);
    connect(m_view, &CursorView::keyboardWanted, this, &CursorWindow::setKeyCapable);
    setGeometry(0, 0, 0, 0);
    reshape(m_view->content() ? m_view->content()->geometry() : QRect());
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
    // With no editor active there is no caret to show anything at (its idle marker would stand at
    // the screen's corner).
    if (m_editorActive && !m_editorActive()) {
        hide();
        return;
    }
    show();
    raise();
}

void CursorWindow::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Shaped while hidden, the content drew nothing: shaped again now, before the window is mapped.
    m_shapedContent = nullptr;
    reshape(m_view->shownArea());
}

void CursorWindow::reconsider() {
    if (m_alpha == 1)
        present();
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

void CursorWindow::reshape(QRect area) {
    // Drawing the content for its shape delivers its pending moves and resizes, which land here.
    if (m_reshaping) {
        m_reshapeAgain = true;
        return;
    }
    m_reshaping = true;
    reshapeNow(area);
    m_reshaping = false;
    if (std::exchange(m_reshapeAgain, false)) {
        m_shapedContent = nullptr;
        m_reshaping = true;
        reshapeNow(m_view->shownArea());
        m_reshaping = false;
        m_reshapeAgain = false;
    }
}

void CursorWindow::reshapeNow(QRect area) {
    QWidget *content = m_view->content();
    // What a growth drew was the new content's picture, not the content itself.
    const bool moved = content && content == m_shapedContent && area.size() == m_shapedArea.size() &&
                       !m_view->growing() && !m_shapedGrowing && !m_reshapeQueued;
    m_shapedGrowing = m_view->growing();
    m_painted =
        moved ? m_painted.translated(area.topLeft() - m_shapedArea.topLeft()) : paintedRegion(m_view, area);
    if (content != m_settled)
        reshapeLater(); // a new content may still lay out its inside
    m_shapedContent = content;
    m_shapedArea = area;
    m_shaper.shape(m_painted);
}

void CursorWindow::reshapeLater() {
    if (m_reshapeQueued)
        return;
    m_reshapeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_reshapeQueued = false;
            QWidget *content = m_view->content();
            m_settled = content;
            // A growth reshapes at each of its steps and at its end.
            if (!content || m_view->growing())
                return;
            m_shapedContent = nullptr;
            reshape(content->geometry());
        },
        Qt::QueuedConnection);
}

CursorWindow &LazyCursorWindow::window() {
    if (!m_window)
        m_window = m_make();
    return *m_window;
}

} // namespace tw::ui
