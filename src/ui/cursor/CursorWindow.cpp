#include "ui/cursor/CursorWindow.h"

#include "accessibility/GeometryUtils.h"
#include "platform_qt/X11Desktop.h"
#include "ui/common/Theme.h"
#include "ui/cursor/CursorColorView.h"
#include "ui/cursor/CursorCommandView.h"
#include "ui/cursor/CursorCompletionView.h"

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

namespace {
// The device pixels inside `path` in a window of `size` at `ratio`, found over the path's own bounds
// (a window holding a growth is larger than what it shows).
QRegion pixelsInside(const QPainterPath &path, QSize size, qreal ratio) {
    const QRect window(QPoint(0, 0),
                       QSize(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio))));
    const QRectF bounds = path.boundingRect();
    const QRect device =
        QRectF(bounds.topLeft() * ratio, bounds.size() * ratio).toAlignedRect().adjusted(-1, -1, 1, 1) &
        window;
    if (device.isEmpty())
        return {};
    const QPointF shift = QPointF(device.topLeft()) / ratio;
    return devicePixelsInside(path.translated(-shift), QSizeF(device.size() / ratio).toSize() + QSize(1, 1),
                              ratio)
        .intersected(QRect(QPoint(0, 0), device.size()))
        .translated(device.topLeft());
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
                           std::function<ax::ScreenLayout()> screens, X11Desktop *desktop)
    // Kept from the window manager (override-redirect): it never frames it, never moves it back onto a
    // screen edge, and the content stands exactly at the caret. It still takes the keyboard when this
    // program gives it (the command line), straight from the X server.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint |
                           Qt::BypassWindowManagerHint),
      m_store(store), m_screens(std::move(screens)), m_shaper(this, desktop), m_desktop(desktop) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle("Tarnwick overlay");
    m_view = new CursorView(std::move(store), onScreens(std::move(options), m_screens), this);
    // A glide moves this window alone (follow()).
    m_view->setGlideShownByWindow(true);
    // The editor's window leaving the screen or coming back hides or shows what the overlay shows.
    // Nor does anything show before the caret is known: the content would stand at the default place.
    m_editorWindowShown = m_store.state().editorWindowShown;
    m_caretKnown = m_store.state().positionKnown;
    m_observation = m_store.observe([this] {
        const auto &state = m_store.state();
        if (state.editorWindowShown != m_editorWindowShown || state.positionKnown != m_caretKnown) {
            m_editorWindowShown = state.editorWindowShown;
            m_caretKnown = state.positionKnown;
            follow();
        }
    });
    m_view->setGeometry(0, 0, kDesktopSide, kDesktopSide);
    if (X11Desktop *x11 = desktop) {
        m_compositing = x11->compositing();
        connect(x11, &X11Desktop::compositingChanged, this, &CursorWindow::setCompositing);
    }
    m_view->setGrowth(m_compositing);
    connect(m_view, &CursorView::contentGeometryChanged, this, [this] {
        // During a glide this is one of its steps (its start and a resize change more than the place).
        m_glideStep = m_view->gliding();
        follow();
        m_glideStep = false;
    });
    connect(m_view, &CursorView::keyboardWanted, this, &CursorWindow::setKeyCapable);
    // Raised again where a glide ends (by the follow its end brings): a window raised while it went
    // on would cover the content.
    connect(m_view, &CursorView::glideEnded, this, [this] { m_raisedInGlide = false; });
    // Another window of this program coming forward hides the overlay; the editor's brings it back.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &CursorWindow::reconsider);
    follow();
}

CursorWindow::~CursorWindow() {
    endQuietMoves(geometry());
}

bool CursorWindow::endQuietMoves(const QRect &area, bool raise) {
    if (!m_quiet)
        return false;
    m_quiet = false;
    // The toolkit is told where the window stands while its notices are still held back: it moves
    // the window there and hears nothing back, so it asks the server nothing about it (each notice
    // would cost it round trips for the window's place and frame). Where the toolkit already has
    // the window, it would not move it: put there unheard, with the rest.
    const bool toolkitThere = geometry() == area;
    if (!toolkitThere)
        setGeometry(area);
    return m_desktop->endQuietMoves(
        windowHandle(),
        toolkitThere && m_quietAt != area.topLeft() ? std::optional(area.topLeft()) : std::nullopt, raise);
}

bool CursorWindow::otherWindowInFront() const {
    QWindow *focus = QGuiApplication::focusWindow();
    if (!focus)
        return false;
    QWidget *editor = m_editorWindow ? m_editorWindow() : nullptr;
    return focus != windowHandle() && !(editor && focus == editor->windowHandle()) &&
           focus->type() != Qt::Popup && !(focus->flags() & Qt::WindowDoesNotAcceptFocus);
}

bool CursorWindow::wanted() const {
    // With no editor active, its window away, or its caret not known yet, there is no caret to show
    // anything at.
    return m_alpha == 1 && m_hasScreen && m_view->content() && m_editorWindowShown && m_caretKnown &&
           !otherWindowInFront() && !(m_editorActive && !m_editorActive());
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

QRegion CursorWindow::contentPixels() {
    const qreal ratio = devicePixelRatioF();
    const QSize device(int(std::ceil(m_area.width() * ratio)), int(std::ceil(m_area.height() * ratio)));
    QWidget *content = m_view->content();
    if (!content || m_view->growing())
        return pixelsInside(outline(), m_area.size(), ratio);
    // The content's own pixels are found once for its outline and moved with it, while its place
    // falls on whole device pixels.
    auto *panel = qobject_cast<CursorCompletionView *>(content);
    const QRect key = panel ? panel->box()->geometry() : content->rect();
    if (content != m_pixelsOf || key != m_pixelsKey || ratio != m_pixelsRatio) {
        m_pixelsOf = content;
        m_pixelsKey = key;
        m_pixelsRatio = ratio;
        m_contentPixels = pixelsInside(contentOutline(content).path, content->size(), ratio);
    }
    const QPointF at = QPointF(content->mapTo(this, QPoint())) * ratio;
    if (at != QPointF(at.toPoint()))
        return pixelsInside(outline(), m_area.size(), ratio);
    return m_contentPixels.translated(at.toPoint()) & QRect(QPoint(0, 0), device);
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
    const bool resized = area.size() != m_area.size();
    m_area = area;
    const bool otherContent = content != m_followed;
    m_followed = content;
    // The view's coordinates are the desktop's: the window shows the part of it the content takes.
    // During a glide the content already stands at its place in the view while what is seen of it
    // is on its way: the view lies shifted by the difference, once, and only the window moves at
    // the glide's steps. Moved and sized only when that changed.
    const QPoint viewAt = -area.topLeft() + m_view->glideOffset();
    if (m_view->pos() != viewAt)
        m_view->move(viewAt);
    // A step of a glide moves the native window alone, with one request to the X server: through
    // the toolkit, each move would come back as a notice that its geometry handling answers with
    // round trips to the server. The toolkit is told where the window stands once, at the end (or
    // before anything else changes: a resize, a hide). Where the toolkit's points are not the
    // server's pixels (a scale other than 1), every step goes through the toolkit.
    // A step of a quiet glide changes nothing of whether the window is wanted (what does comes with
    // a follow of its own): not asked again there, as asking looks at the desktop.
    const bool want = (m_glideStep && m_quiet) || wanted();
    const bool quietStep = m_desktop && m_view->gliding() && !resized && isVisible() && want &&
                           qGuiApp->devicePixelRatio() == 1.0;
    // The raises at the glide's start and end go with them, unheard too.
    bool raised = false;
    if (quietStep) {
        const QPoint shownAt = m_quiet ? m_quietAt : pos();
        const bool raiseNow = !m_raisedInGlide;
        if ((area.topLeft() != shownAt || raiseNow) &&
            m_desktop->moveQuietly(windowHandle(), area.topLeft(), raiseNow)) {
            m_quiet = true;
            m_quietAt = area.topLeft();
            raised = raiseNow;
        }
    }
    if (!quietStep || !m_quiet) {
        const bool raiseAtEnd = want && isVisible() && !m_view->gliding();
        raised = endQuietMoves(area, raiseAtEnd) && raiseAtEnd;
        if (geometry() != area)
            setGeometry(area);
    }
    const QRegion pixels = contentPixels();
    const QRegion opaqueBefore = m_opaque;
    if (m_compositing) {
        m_opaque = QRegion();
        m_shaper.shape(std::nullopt, pixels);
    } else {
        m_opaque = pixels;
        m_shaper.shape(pixels, pixels);
    }
    // The content repaints itself where it moves inside the window; the fill under it, only where it
    // changed. A window that only moved shows the same pixels.
    if (resized || otherContent || m_view->growing()) {
        update();
    } else if (opaqueBefore != m_opaque) {
        const qreal ratio = devicePixelRatioF();
        for (const QRect &r : opaqueBefore.xored(m_opaque))
            update(
                QRectF(r.x() / ratio, r.y() / ratio, r.width() / ratio, r.height() / ratio).toAlignedRect());
    }
    if (want) {
        const bool showing = !isVisible();
        if (showing)
            show();
        // Kept from the window manager, it is kept above nothing by it: a window raised since (the
        // editor, given the keyboard back) would cover what the overlay shows now. During a glide,
        // once as it starts (and again where it ends, above), not at each step.
        const bool gliding = m_view->gliding();
        if (showing || !gliding || !m_raisedInGlide) {
            if (!raised && !(m_desktop && m_desktop->raiseQuietly(windowHandle())))
                raise();
            m_raisedInGlide = gliding;
        }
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

void CursorWindow::screensChanged() {
    // The origin first (the main screen may have moved), then the content within the new areas.
    if (m_alpha == 1)
        present();
    m_view->placeAgain();
    follow();
}

void CursorWindow::dismiss() {
    if (m_alpha != 1)
        return;
    m_alpha = 0;
    m_activationPending = false;
    endQuietMoves(m_area);
    if (geometry() != m_area)
        setGeometry(m_area);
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
