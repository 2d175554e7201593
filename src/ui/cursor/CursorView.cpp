#include "ui/cursor/CursorView.h"

#include "features/shared/ShortcutName.h"
#include "support/Logger.h"
#include "ui/common/Theme.h"
#include "ui/cursor/CaretPlacement.h"
#include "ui/cursor/CursorColorView.h"
#include "ui/cursor/CursorCommandView.h"
#include "ui/cursor/CursorCompletionView.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <vector>

namespace tw::ui {

namespace {
const char *nameOf(cursor::Status status) {
    switch (status) {
    case cursor::Status::idle:
        return "idle";
    case cursor::Status::command:
        return "command";
    case cursor::Status::completion:
        return "completion";
    case cursor::Status::color:
        return "color";
    }
    return "?";
}

// Whether what the command line acts on lies after the caret: a downward search's further
// matches, or a substitution whose range runs on past where the command started.
bool actsBelow(const cursorcommand::State &command) {
    if (const auto *search = std::get_if<cursorcommand::Command::Search>(&command.command.value))
        return !search->direction.isUp();
    if (!command.command.isCmdline())
        return false;
    const auto &cmdline = command.cmdline;
    return cmdline.range && cmdline.origin && cmdline.origin->selection &&
           cmdline.range->upper > cmdline.origin->selection->upper;
}
} // namespace

CursorIdleView::CursorIdleView(QWidget *parent) : QWidget(parent) {
    setFixedSize(8, 3);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CursorIdleView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::accent());
    const double radius = height() / 2.0;
    p.drawRoundedRect(QRectF(rect()), radius, radius);
}

CursorView::CursorView(CursorStore store, Options options, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)), m_options(std::move(options)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Escape anywhere in this program goes back to the idle marker; the key is passed on.
    qApp->installEventFilter(this);
    if (m_options.escapeAnywhere) {
        auto s = m_store;
        m_escapeElsewhere = m_options.escapeAnywhere([s] {
            // A window of this program with the keyboard gets the key itself (below).
            if (!QGuiApplication::focusWindow())
                s.send(cursor::act::Show{cursor::Show::idle});
        });
    }
    if (m_options.shortcuts) {
        auto s = m_store;
        m_toggle = m_options.shortcuts->onKeyUp(ShortcutName::command.name,
                                                [s] { s.send(cursor::act::Show{cursor::Show::toggle}); });
    }
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

QWidget *CursorView::makeContent(cursor::Status status) {
    switch (status) {
    case cursor::Status::idle:
        return new CursorIdleView(this);
    case cursor::Status::command:
        return new CursorCommandView(m_store, m_options.shortcuts, this);
    case cursor::Status::completion:
        if (m_options.completionPanel) {
            if (QWidget *panel = m_options.completionPanel(m_store, this))
                return panel;
        }
        return new QWidget(this);
    case cursor::Status::color:
        return new CursorColorView(m_store, this);
    }
    return new QWidget(this);
}

void CursorView::render(const cursor::State &state) {
    if (!m_hasContent || state.status != m_shown) {
        const bool commandBefore = m_hasContent && m_shown == cursor::Status::command;
        finishGrowing();
        // Where the old content is seen (on its way, during a glide).
        const QRect before = m_content ? shownArea() : QRect();
        stopGlide();
        if (m_content) {
            // This may run inside one of the old content's own event handlers.
            m_content->hide();
            m_content->removeEventFilter(this);
            m_content->deleteLater();
        }
        if (m_hasContent)
            TW_INFO(std::string("caret overlay shows ") + nameOf(state.status));
        m_shown = state.status;
        m_hasContent = true;
        m_content = makeContent(state.status);
        m_content->installEventFilter(this);
        if (state.status != cursor::Status::completion)
            m_content->adjustSize();
        place(state, false);
        m_placedAtCaret = state.positionKnown;
        m_content->show();
        // The suggestion panel appears where it belongs.
        if (m_options.animated && m_growth && state.status != cursor::Status::completion)
            grow(before);
        const bool commandNow = state.status == cursor::Status::command;
        if (commandNow != commandBefore)
            emit keyboardWanted(commandNow);
        emit contentGeometryChanged(shownArea());
        return;
    }
    // A caret carried by the editor's window keeps up with it; a move inside the text glides. The
    // first known place is jumped to: nothing was shown at the one before.
    const bool glide = m_options.animated && state.lastMove == cursor::CaretMove::inText && m_placedAtCaret;
    m_placedAtCaret = state.positionKnown;
    place(state, glide);
}

void CursorView::grow(QRect from) {
    const QRect to = m_content->geometry();
    if (from.isEmpty() || to.isEmpty() || from == to)
        return;
    auto *ghost = new QLabel(this);
    ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
    ghost->setScaledContents(true);
    ghost->setPixmap(m_content->grab());
    ghost->setGeometry(from);
    ghost->show();
    ghost->raise();
    m_ghost = ghost;
    m_growFrom = from;
    // The content keeps its place and, for the command line, the keyboard focus; it is only unseen.
    m_hiddenWhileGrowing = m_content->graphicsEffect() != nullptr;
    if (m_hiddenWhileGrowing) {
        m_content->hide();
    } else {
        auto *unseen = new QGraphicsOpacityEffect(m_content);
        unseen->setOpacity(0);
        m_content->setGraphicsEffect(unseen);
    }
    if (!m_grow) {
        m_grow = new QPropertyAnimation(this);
        m_grow->setPropertyName("geometry");
        m_grow->setDuration(kGrowMs);
        m_grow->setEasingCurve(QEasingCurve::InOutQuad);
        connect(m_grow, &QPropertyAnimation::finished, this, &CursorView::finishGrowing);
    }
    m_grow->setTargetObject(ghost);
    m_grow->setStartValue(from);
    m_grow->setEndValue(to);
    m_grow->start();
}

void CursorView::finishGrowing() {
    if (!m_ghost)
        return;
    if (m_grow && m_grow->state() == QAbstractAnimation::Running) {
        m_grow->stop(); // emits nothing: stop() is not a finish
    }
    m_ghost->deleteLater();
    m_ghost.clear();
    if (m_content) {
        if (m_hiddenWhileGrowing)
            m_content->show();
        else
            m_content->setGraphicsEffect(nullptr);
        emit contentGeometryChanged(shownArea());
    }
}

bool CursorView::growing() const {
    return !m_ghost.isNull();
}

QRect CursorView::shownArea() const {
    if (!m_content)
        return {};
    // A growth stays within the old frame and the new one together.
    if (m_ghost)
        return m_content->geometry().united(m_growFrom);
    return m_content->geometry().translated(glideOffset());
}

bool CursorView::gliding() const {
    return m_glide.has_value();
}

void CursorView::stopGlide() {
    m_glide.reset();
    if (m_glideTimer)
        m_glideTimer->stop();
}

void CursorView::glideStep() {
    if (!m_glide || !m_content)
        return stopGlide();
    const int now = int(m_glideClock.elapsed());
    // Over once it shows its end (the last moments would show the same pixels).
    if (now >= m_glide->duration() || m_glide->at(now) == m_glide->to()) {
        const QPoint end = m_glide->to();
        stopGlide();
        // The content stands at its end; a window showing the glide is told it is over.
        if (!m_glideByWindow)
            m_content->move(end);
        else
            emit contentGeometryChanged(shownArea());
        m_glideAt = end;
        emit glideEnded();
        return;
    }
    const QPoint at = m_glide->at(now);
    if (at != m_glideAt)
        glideTo(at);
    if (m_glide)
        m_glideTimer->start(std::max(0, m_glide->nextStep(now, kGlideFrameMs) - now));
}

QPoint CursorView::glideOffset() const {
    return m_glideByWindow && m_content && gliding() ? m_glideAt - m_content->pos() : QPoint();
}

void CursorView::glideTo(QPoint at) {
    if (!m_content || !gliding())
        return;
    m_glideAt = at;
    if (m_glideByWindow)
        emit contentGeometryChanged(shownArea());
    else
        m_content->move(at);
}

QRect CursorView::contentTarget() const {
    if (!m_content)
        return {};
    if (gliding())
        return QRect(m_glide->to(), m_content->size());
    return m_content->geometry();
}

QRect CursorView::areaAt(QPoint point) const {
    if (m_options.screenArea)
        return m_options.screenArea(point);
    const QPoint global = mapToGlobal(point);
    QScreen *screen = QGuiApplication::screenAt(global);
    if (!screen) {
        // Off every screen: the nearest one.
        int best = 0;
        for (QScreen *s : QGuiApplication::screens()) {
            const QRect g = s->geometry();
            const int dx = std::max({g.left() - global.x(), 0, global.x() - g.right()});
            const int dy = std::max({g.top() - global.y(), 0, global.y() - g.bottom()});
            if (!screen || dx * dx + dy * dy < best) {
                screen = s;
                best = dx * dx + dy * dy;
            }
        }
    }
    if (!screen)
        return {};
    const QRect area = screen->availableGeometry();
    return QRect(mapFromGlobal(area.topLeft()), area.size());
}

QPoint CursorView::placeFor(const cursor::State &state, QPoint caret, const QRect &area) {
    // What of the content is seen: the panel leaves room around its box for a shadow.
    QRect seen = m_content->rect();
    if (auto *panel = qobject_cast<CursorCompletionView *>(m_content))
        seen = panel->box()->geometry();
    const int line = state.position.lineHeight > 0 ? static_cast<int>(std::lround(state.position.lineHeight))
                                                   : fontMetrics().height();
    if (state.status == cursor::Status::completion &&
        CursorCompletionViewOffsetModifier::measuresSize(state)) {
        // Beside the editor's own completion list, the first side that fits on the caret's screen.
        std::optional<ax::Rect> inOverlay;
        if (!area.isEmpty())
            inOverlay = ax::Rect{double(area.x() - m_origin.x()), double(area.y() - m_origin.y()),
                                 double(area.width()), double(area.height())};
        const ax::Point at = CursorCompletionViewOffsetModifier::offset(
            state, ax::Size{double(seen.width()), double(seen.height())},
            m_options.screens ? m_options.screens() : ax::ScreenLayout{}, inOverlay);
        const QPoint corner =
            m_origin + QPoint(static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
        return keepInside(corner, seen.size(), area) - seen.topLeft();
    }
    // The command line keeps the caret's line in sight (a match or the start of the range is selected
    // there): over it when what it acts on lies below.
    const bool preferOver = state.status == cursor::Status::command && actsBelow(state.command);
    return placeAtCaret(CaretLine{caret, line}, seen.size(), area, preferOver) - seen.topLeft();
}

void CursorView::place(const cursor::State &state, bool glide) {
    // Sizing the panel for its room comes back here through its resize: placed once, afterwards.
    if (!m_content || m_placing)
        return;
    m_placing = true;
    const QPoint caret = m_origin + QPoint(static_cast<int>(std::lround(state.position.x)),
                                           static_cast<int>(std::lround(state.position.y)));
    // The screen of the caret's line (its point is the line's bottom edge, which may be the next
    // screen's top).
    const QRect area = areaAt(caret - QPoint(0, 1));
    if (auto *panel = qobject_cast<CursorCompletionView *>(m_content)) {
        const int line = state.position.lineHeight > 0
                             ? static_cast<int>(std::lround(state.position.lineHeight))
                             : fontMetrics().height();
        panel->setRoom(CursorCompletionViewOffsetModifier::measuresSize(state)
                           ? area.size()
                           : roomAtCaret({caret, line}, area));
        // The panel appears where it belongs and moves with its place; it never glides.
        glide = false;
    }
    const QPoint target = placeFor(state, caret, area);
    m_placing = false;
    if (contentTarget().topLeft() == target)
        return;
    // The content moves on: it stops waiting for its picture to grow.
    finishGrowing();
    // Where the content is seen now: a new glide starts there.
    const QPoint from = m_content->pos() + glideOffset();
    if (!glide) {
        const bool stopped = gliding();
        stopGlide();
        m_content->move(target);
        // The window that showed the glide stands at the content again.
        if (stopped && m_glideByWindow)
            emit contentGeometryChanged(shownArea());
        return;
    }
    if (!m_glideTimer) {
        m_glideTimer = new QTimer(this);
        m_glideTimer->setSingleShot(true);
        m_glideTimer->setTimerType(Qt::PreciseTimer);
        connect(m_glideTimer, &QTimer::timeout, this, &CursorView::glideStep);
    }
    // Taken up from where it is seen, along the toolkit's in-out curve; stepped only when the
    // pixel it shows changes (a step of 7 pixels is at most 7 moves).
    m_glide.emplace(from, target, kGlideMs);
    m_glideAt = from;
    m_glideClock.start();
    m_glideTimer->start(m_glide->nextStep(0, kGlideFrameMs));
    if (m_glideByWindow) {
        // The content stands at its place from the start; what is seen of it glides with the window
        // (the view shifts once under it, here, and not at the glide's steps). The content's move
        // and the view's shift (by the window, as it hears of the move) leave every pixel of the
        // window as it was: made without asking for a repaint.
        std::vector<QWidget *> held;
        for (QWidget *w : {window(), static_cast<QWidget *>(this), m_content.data()}) {
            if (w->updatesEnabled()) {
                w->setAttribute(Qt::WA_UpdatesDisabled, true);
                held.push_back(w);
            }
        }
        m_content->move(target);
        for (QWidget *w : held)
            w->setAttribute(Qt::WA_UpdatesDisabled, false);
        emit contentGeometryChanged(shownArea());
    }
}

void CursorView::placeAgain() {
    place(m_store.state(), false);
}

void CursorView::setOrigin(QPoint origin) {
    if (origin == m_origin)
        return;
    const QPoint shift = origin - m_origin;
    m_origin = origin;
    stopGlide();
    finishGrowing();
    if (m_content)
        m_content->move(m_content->pos() + shift);
}

bool CursorView::event(QEvent *event) {
    // The content has no layout of ours around it: it takes the size it asks for.
    if (event->type() == QEvent::LayoutRequest && m_content && m_shown != cursor::Status::completion)
        m_content->adjustSize();
    return QWidget::event(event);
}

bool CursorView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_content) {
        // The command line or the panel grew or shrank: its place may be another now.
        if (event->type() == QEvent::Resize &&
            (m_shown == cursor::Status::command || m_shown == cursor::Status::completion))
            place(m_store.state(), false);
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            emit contentGeometryChanged(shownArea());
        return false;
    }
    // A key event reaches its window first and then the widgets inside it: taken once, at the window.
    if (event->type() == QEvent::KeyPress && watched->isWindowType() &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
        m_store.send(cursor::act::Show{cursor::Show::idle});
    return false;
}

} // namespace tw::ui
