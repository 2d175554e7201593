#include "ui/cursor/CursorWindow.h"

#include "accessibility/GeometryUtils.h"
#include "platform_qt/X11Desktop.h"
#include "ui/common/Theme.h"
#include "ui/cursor/CompletionPanelView.h"
#include "ui/cursor/CursorColorView.h"
#include "ui/cursor/CursorCommandView.h"

#include <QApplication>
#include <QPainter>
#include <QWindow>

#include <cmath>

namespace tw::ui {

namespace {
// The view spans every coordinate an X screen can have.
constexpr int kDesktopSide = 32767;
// Room for the colour swatch's shadow (its blur reaches this far beyond the swatch).
constexpr int kSwatchShadow = 16;

QPainterPath rounded(const QRectF &rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The view spans the desktop in Qt's global coordinates (y downwards from the primary screen's top);
// the layout's run upwards from its bottom. Flipping is the same operation both ways.
QRect toGlobal(const ax::Rect &placed, const ax::ScreenLayout &layout) {
    const ax::Rect r = ax::GeometryUtils::flipRect(placed, layout);
    return QRect(int(std::lround(r.minX())), int(std::lround(r.minY())), int(std::lround(std::abs(r.width))),
                 int(std::lround(std::abs(r.height))));
}

// Content is placed on the screens of `screens`: the available area of the one holding a point, or
// of the nearest one.
CursorView::Options onScreens(CursorView::Options options, const std::function<ax::ScreenLayout()> &screens) {
    if (!screens)
        return options;
    if (!options.screens)
        options.screens = screens;
    if (!options.screenArea)
        options.screenArea = [screens](QPoint point) -> QRect {
            const ax::ScreenLayout layout = screens();
            const ax::Rect pixel =
                ax::GeometryUtils::flipRect(ax::Rect{double(point.x()), double(point.y()), 1, 1}, layout);
            const auto index = ax::GeometryUtils::screenAt(ax::Point{pixel.x, pixel.y}, layout);
            return index ? toGlobal(layout.visibleFrame(*index), layout) : QRect();
        };
    return options;
}
} // namespace

ContentOutline contentOutline(QWidget *content) {
    const QColor window = QApplication::palette().color(QPalette::Window);
    if (!content)
        return {};
    const QRectF all(content->rect());
    if (qobject_cast<CursorIdleView *>(content))
        return {rounded(all, all.height() / 2), Theme::accent()};
    if (qobject_cast<CursorCommandView *>(content))
        return {rounded(all, 5), window};
    if (auto *panel = qobject_cast<CursorCompletionView *>(content))
        return {rounded(QRectF(panel->box()->geometry()), 5), window};
    if (qobject_cast<CursorColorView *>(content)) {
        QPainterPath path;
        path.addRect(all);
        return {path, window};
    }
    QPainterPath path;
    path.addRect(all);
    return {path, QColor(Qt::transparent)};
}

CursorWindow::CursorWindow(CursorStore store, CursorView::Options options,
                           std::function<ax::ScreenLayout()> screens)
    // Kept from the window manager (override-redirect): it never frames it, never moves it back onto a
    // screen edge, and the content stands exactly at the caret. It still takes the keyboard when this
    // program gives it (the command line), straight from the X server.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint |
                           Qt::BypassWindowManagerHint),
      m_store(store), m_screens(std::move(screens)), m_shaper(this, X11Desktop::instance()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle("Tarnwick overlay");
    m_view = new CursorView(std::move(store), onScreens(std::move(options), m_screens), this);
    // The editor's window leaving the screen or coming back hides or shows what the overlay shows.
    m_editorWindowShown = m_store.state().editorWindowShown;
    m_observation = m_store.observe([this] {
        if (m_store.state().editorWindowShown != m_editorWindowShown) {
            m_editorWindowShown = m_store.state().editorWindowShown;
            follow();
        }
    });
    m_view->setGeometry(0, 0, kDesktopSide, kDesktopSide);
    if (X11Desktop *x11 = X11Desktop::instance()) {
        m_compositing = x11->compositing();
        connect(x11, &X11Desktop::compositingChanged, this, &CursorWindow::setCompositing);
    }
    m_view->setGrowth(m_compositing);
    connect(m_view, &CursorView::contentGeometryChanged, this, &CursorWindow::follow);
    connect(m_view, &CursorView::keyboardWanted, this, &CursorWindow::setKeyCapable);
    follow();
}

bool CursorWindow::wanted() const {
    // With no editor active, or its window away, there is no caret to show anything at.
    return m_alpha == 1 && m_hasScreen && m_view->content() && m_editorWindowShown &&
           !(m_editorActive && !m_editorActive());
}

void CursorWindow::present() {
    const ax::ScreenLayout layout = m_screens ? m_screens() : ax::ScreenLayout{};
    // The overlay's coordinates start at the main screen's top-left corner. Placement coordinates
    // have y upwards from the primary screen's bottom; Qt's run downwards from its top. Flipping is
    // the same operation both ways.
    const ax::Rect main = ax::GeometryUtils::mainScreenFrame(layout);
    // Without a screen there is no caret to show anything at.
    m_hasScreen = main.width != 0 && main.height != 0;
    const ax::Rect topLeft = ax::GeometryUtils::flipRect(main, layout);
    m_view->setOrigin(QPoint(int(std::lround(topLeft.minX())), int(std::lround(topLeft.minY()))));
    m_alpha = 1;
    setWindowOpacity(1);
    follow();
    if (isVisible())
        raise();
}

void CursorWindow::setCompositing(bool compositing) {
    if (compositing == m_compositing)
        return;
    m_compositing = compositing;
    // Growing out of the old frame paints half-transparent pictures: only where they are blended.
    m_view->setGrowth(compositing);
    follow();
    update();
}

QPainterPath CursorWindow::outline() const {
    QWidget *content = m_view->content();
    if (!content)
        return {};
    if (m_view->growing()) {
        QPainterPath path;
        path.addRect(QRectF(m_view->shownArea().translated(-m_area.topLeft())));
        return path;
    }
    return contentOutline(content).path.translated(QPointF(content->mapTo(this, QPoint())));
}

void CursorWindow::follow() {
    // Showing, moving and resizing deliver events that come back here (a move to a screen of another
    // scale lays the content out again): followed again once this one is done.
    if (m_following) {
        m_followAgain = true;
        return;
    }
    m_following = true;
    do {
        m_followAgain = false;
        followOnce();
    } while (m_followAgain);
    m_following = false;
}

void CursorWindow::followOnce() {
    QWidget *content = m_view->content();
    QRect area = content ? m_view->shownArea() : QRect();
    if (m_compositing && content && qobject_cast<CursorColorView *>(content))
        area.adjust(-kSwatchShadow, -kSwatchShadow, kSwatchShadow, kSwatchShadow);
    if (area.isEmpty())
        area = QRect(area.topLeft(), QSize(1, 1));
    m_area = area;
    // The view's coordinates are the desktop's: the window shows the part of it the content takes.
    m_view->move(-area.topLeft());
    setGeometry(area);
    const QRegion pixels = devicePixelsInside(outline(), area.size(), devicePixelRatioF());
    if (m_compositing) {
        m_opaque = QRegion();
        m_shaper.shape(std::nullopt, pixels);
    } else {
        m_opaque = pixels;
        m_shaper.shape(pixels, pixels);
    }
    update();
    if (wanted()) {
        if (!isVisible())
            show();
        // Kept from the window manager, it is kept above nothing by it: a window raised since (the
        // editor, given the keyboard back) would cover what the overlay shows now.
        raise();
    } else if (isVisible()) {
        hide();
    }
}

void CursorWindow::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The native window may have been made anew (a scale change): shaped before it is mapped.
    m_shaper.shape(m_shaper.drawn(), m_shaper.input());
    if (m_activationPending)
        activate();
}

void CursorWindow::paintEvent(QPaintEvent *) {
    if (m_opaque.isEmpty())
        return;
    // Every pixel of the shape is opaque: the content's rounded edges blend with its own fill, not
    // with a transparency that would be shown black.
    const ContentOutline outline = contentOutline(m_view->content());
    QPainter p(this);
    const qreal ratio = devicePixelRatioF();
    for (const QRect &r : m_opaque)
        p.fillRect(QRectF(r.x() / ratio, r.y() / ratio, r.width() / ratio, r.height() / ratio), outline.fill);
}

void CursorWindow::reconsider() {
    if (m_alpha == 1)
        present();
}

void CursorWindow::dismiss() {
    if (m_alpha != 1)
        return;
    m_alpha = 0;
    m_activationPending = false;
    setWindowOpacity(0);
    hide();
}

void CursorWindow::activate() {
    // The request can come before the window is shown or may take the keyboard (the command line's
    // state and its activation reach the window in either order): it is kept until both hold, so
    // the keys never stay with the editor.
    if (!isVisible() || !m_keyCapable) {
        m_activationPending = true;
        return;
    }
    m_activationPending = false;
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
    if (!capable)
        m_activationPending = false;
    else if (m_activationPending)
        activate();
}

CursorWindow &LazyCursorWindow::window() {
    if (!m_window)
        m_window = m_make();
    return *m_window;
}

} // namespace tw::ui
