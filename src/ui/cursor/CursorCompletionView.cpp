#include "ui/cursor/CursorCompletionView.h"

#include "accessibility/GeometryUtils.h"
#include "features/shared/ShortcutName.h"
#include "ui/common/Theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

namespace tw::ui {

namespace {

// Room around the box for its shadow (0 across, 3 down, radius 4).
constexpr int kShadowSide = 4;
constexpr int kShadowBottom = 7;
// Between two markers.
constexpr int kMarkerSpacing = 6;

// The height a layout takes at `width`.
int heightAt(QLayout *layout, int width) {
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                       : layout->totalSizeHint().height();
}

cursor::Action completionAction(cursorcompletion::Action action) {
    return cursor::Action(std::move(action));
}

} // namespace

// ---- Placement ----

bool CursorCompletionViewOffsetModifier::measuresSize(const cursor::State &state) {
    return !(state.completion.sysRect == ax::Rect{}) && !state.completion.completions.empty();
}

ax::Point CursorCompletionViewOffsetModifier::offset(const cursor::State &state, ax::Size size,
                                                     const ax::ScreenLayout &layout,
                                                     std::optional<ax::Rect> area) {
    if (!measuresSize(state))
        return {state.position.x, state.position.y - 1};
    const ax::Rect &list = state.completion.sysRect;
    const ax::Point o = ax::GeometryUtils::flipPoint({list.x, list.y}, layout);
    const ax::Rect screen = ax::GeometryUtils::primaryScreenFrame(layout);
    const ax::Rect bounds = area.value_or(ax::Rect{0, 0, screen.width, screen.height});
    const double w = size.width, h = size.height;
    if (o.x - w >= bounds.x)
        return {o.x - w - 2, o.y};
    if (o.x + list.width + w <= bounds.x + bounds.width)
        return {o.x + list.width + 2, o.y};
    if (o.y + list.height + h <= bounds.y + bounds.height)
        return {o.x, o.y + list.height};
    return {o.x, o.y - h - 30};
}

// ---- Status row ----

CursorCompletionStatusView::Window
CursorCompletionStatusView::markerWindow(int count, int selected, int width, int markerWidth,
                                         const std::function<int(int)> &markWidth) {
    if (count <= 0)
        return {};
    const int spacing = kMarkerSpacing;
    const auto span = [&](int markers) {
        return std::int64_t(markers) * markerWidth + std::max(0, markers - 1) * std::int64_t(spacing);
    };
    if (span(count) <= width)
        return {0, count - 1};
    const int keep = selected >= 0 && selected < count ? selected : 0;
    for (int shown = std::max(1, (width + spacing) / (markerWidth + spacing)); shown >= 1; --shown) {
        // The first ones stay put while the selection is among them; further on, the selection is
        // kept in the middle.
        const int first = keep < shown ? 0 : std::min(keep - shown / 2, count - shown);
        const int last = first + shown - 1;
        std::int64_t needed = span(shown);
        if (const int later = count - 1 - last; later > 0)
            needed += markWidth(later) + spacing;
        if (first > 0)
            needed += markWidth(first) + spacing;
        if (needed <= width || shown == 1)
            return {first, last};
    }
    return {keep, keep};
}

// Every marker of the row, drawn by this one widget: as many as fit its width, the selected one
// among them on the accent capsule, which glides from one marker to another. The later
// suggestions left out are counted in a mark on the left, the earlier ones in a mark on the right.
class MarkerRow : public QWidget {
public:
    using ItemView = CursorCompletionStatusView::ItemView;
    std::function<void(int)> onClick;

    explicit MarkerRow(QWidget *parent) : QWidget(parent), m_glide(new QVariantAnimation(this)) {
        m_glide->setStartValue(0.0);
        m_glide->setEndValue(1.0);
        m_glide->setDuration(kGlideMs);
        m_glide->setEasingCurve(QEasingCurve::InOutQuad);
        connect(m_glide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            // Only where the capsule was and is now (with its shadow, a pixel below) is drawn anew.
            const std::optional<QRectF> before = capsule();
            m_progress = value.toDouble();
            const std::optional<QRectF> now = capsule();
            if (before == now)
                return;
            QRectF dirty = before ? *before : QRectF();
            if (now)
                dirty |= *now;
            update(dirty.adjusted(-1, -1, 1, 2).toAlignedRect());
        });
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setMarkers(int count, int selected, bool glide) {
        const bool moved = selected != m_selected;
        const std::optional<QRectF> from = capsule();
        if (count != m_count) {
            m_count = count;
            // Every marker is as wide as the widest number needs (16 points for up to two digits).
            m_markerWidth = std::max(kSide, fontMetrics().horizontalAdvance(QString::number(count)) + 6);
            setMaximumWidth(std::max(0, fullWidth()));
            updateGeometry();
        }
        m_selected = selected;
        if (moved) {
            m_glide->stop();
            const std::optional<QRectF> to = capsule();
            if (glide && from && to) {
                m_from = *from;
                m_progress = 0;
                m_glide->start();
            } else {
                m_progress = 1;
            }
        }
        update();
    }
    bool gliding() const { return m_glide->state() == QAbstractAnimation::Running; }

    std::vector<ItemView> items() const {
        std::vector<ItemView> out;
        const Layout at = layoutNow();
        for (int index = at.window.last; index >= at.window.first; --index)
            out.push_back({index, index == m_selected, frameOf(index, at)});
        return out;
    }
    std::pair<int, int> leftOut() const {
        const Layout at = layoutNow();
        return {m_count - 1 - at.window.last, at.window.first};
    }

    QSize sizeHint() const override { return {fullWidth(), kSide}; }
    // The selected marker and a mark on either side.
    QSize minimumSizeHint() const override {
        const int narrow = m_markerWidth + 2 * (markWidth(m_count) + kMarkerSpacing);
        return {std::min(fullWidth(), narrow), kSide};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const Layout at = layoutNow();
        if (at.window.last < at.window.first)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor primary = palette().color(QPalette::WindowText);
        QColor shadow = primary;
        shadow.setAlphaF(0.55 * 0.25);
        QColor faint = palette().color(QPalette::Window);
        faint.setAlphaF(0.3);
        const auto capsuleAt = [&](const QRectF &r, const QColor &fill) {
            const double radius = r.height() / 2;
            p.setBrush(shadow);
            p.drawRoundedRect(r.translated(0, 1), radius, radius);
            p.setBrush(fill);
            p.drawRoundedRect(r, radius, radius);
        };
        for (int index = at.window.first; index <= at.window.last; ++index)
            if (index != m_selected)
                capsuleAt(QRectF(frameOf(index, at)).adjusted(0.5, 0.5, -0.5, -0.5), faint);
        if (const auto accent = capsule())
            capsuleAt(*accent, Theme::accent());
        for (int index = at.window.first; index <= at.window.last; ++index) {
            p.setPen(index == m_selected ? QColor(Qt::white) : primary);
            p.drawText(frameOf(index, at), Qt::AlignCenter, QString::number(index + 1));
        }
        p.setPen(Theme::secondary());
        if (!at.leftMark.isNull())
            p.drawText(at.leftMark, Qt::AlignCenter, mark(m_count - 1 - at.window.last));
        if (!at.rightMark.isNull())
            p.drawText(at.rightMark, Qt::AlignCenter, mark(at.window.first));
    }
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() != Qt::LeftButton || !onClick)
            return;
        const Layout at = layoutNow();
        for (int index = at.window.first; index <= at.window.last; ++index)
            if (frameOf(index, at).contains(event->position().toPoint()))
                return onClick(index);
    }
    void resizeEvent(QResizeEvent *) override {
        // Another width may hold other markers: the capsule goes straight to its marker.
        m_glide->stop();
        m_progress = 1;
    }

private:
    static constexpr int kSide = 16;
    static constexpr int kGlideMs = 350;

    struct Layout {
        CursorCompletionStatusView::Window window;
        int left = 0; // where the first marker drawn (the last suggestion shown) starts
        QRect leftMark, rightMark;
    };

    static QString mark(int leftOut) { return QStringLiteral("+") + QLocale().toString(leftOut); }
    int markWidth(int leftOut) const { return fontMetrics().horizontalAdvance(mark(leftOut)) + 4; }
    // All markers side by side (as much as a widget may be wide).
    int fullWidth() const {
        const std::int64_t all =
            std::int64_t(m_count) * m_markerWidth + std::max<std::int64_t>(0, m_count - 1) * kMarkerSpacing;
        return static_cast<int>(std::min<std::int64_t>(all, QWIDGETSIZE_MAX));
    }

    // The markers and marks at the present width, flush right: suggestion 0 (or the mark of the
    // earlier ones) at the right end.
    Layout layoutNow() const {
        Layout at;
        at.window = CursorCompletionStatusView::markerWindow(m_count, m_selected, width(), m_markerWidth,
                                                             [this](int n) { return markWidth(n); });
        if (at.window.last < at.window.first)
            return at;
        const int shown = at.window.last - at.window.first + 1;
        int right = width();
        if (at.window.first > 0) {
            const int w = markWidth(at.window.first);
            at.rightMark = QRect(right - w, 0, w, kSide);
            right -= w + kMarkerSpacing;
        }
        at.left = right - (shown * m_markerWidth + (shown - 1) * kMarkerSpacing);
        if (const int later = m_count - 1 - at.window.last; later > 0) {
            const int w = markWidth(later);
            at.leftMark = QRect(at.left - kMarkerSpacing - w, 0, w, kSide);
        }
        return at;
    }
    QRect frameOf(int index, const Layout &at) const {
        const int slot = at.window.last - index;
        return {at.left + slot * (m_markerWidth + kMarkerSpacing), 0, m_markerWidth, kSide};
    }

    // Where the accent capsule is drawn now: on the way from the old marker, or on the selected one.
    std::optional<QRectF> capsule() const {
        const Layout at = layoutNow();
        if (m_selected < at.window.first || m_selected > at.window.last)
            return std::nullopt;
        const QRectF to = QRectF(frameOf(m_selected, at)).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_progress >= 1)
            return to;
        auto mix = [t = m_progress](double a, double b) { return a + (b - a) * t; };
        return QRectF(QPointF(mix(m_from.left(), to.left()), mix(m_from.top(), to.top())),
                      QSizeF(mix(m_from.width(), to.width()), mix(m_from.height(), to.height())));
    }

    QVariantAnimation *m_glide;
    int m_count = 0;
    int m_selected = -1;
    int m_markerWidth = kSide;
    QRectF m_from;
    double m_progress = 1;
};

QString CursorCompletionStatusView::hintText(
    const std::function<std::optional<QKeySequence>(const std::string &)> &keySequence) {
    auto key = [&](const ShortcutName &name) {
        auto sequence = keySequence ? keySequence(name.name) : std::nullopt;
        return sequence ? sequence->toString(QKeySequence::NativeText).toHtmlEscaped() : QString();
    };
    const QString select =
        key(ShortcutName::completionSelectPre) + "/" + key(ShortcutName::completionSelectNext);
    const QString decide = key(ShortcutName::completionAccept) + "/" + key(ShortcutName::completionReject);
    return QStringLiteral("<b>%1</b>: Select. <b>%2</b>: Accept/Reject.").arg(select, decide);
}

// The hint: one line of rich text that, in a row too narrow for it, ends in "…" where it is cut.
class ElidedHint : public QLabel {
public:
    explicit ElidedHint(QWidget *parent) : QLabel(parent) {}
    QSize minimumSizeHint() const override {
        QSize size = QLabel::minimumSizeHint();
        size.setWidth(fontMetrics().horizontalAdvance(kEllipsis) + contentsMargins().left() +
                      contentsMargins().right());
        return size;
    }
    bool elided() const { return contentsRect().width() < QLabel::sizeHint().width(); }

protected:
    void paintEvent(QPaintEvent *event) override {
        if (!elided()) {
            QLabel::paintEvent(event);
            return;
        }
        QTextDocument document;
        document.setDefaultFont(font());
        document.setHtml(text());
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        const int right = area.right() + 1;
        int x = area.left();
        const QFontMetrics plain(font());
        const int baseline = area.top() + (area.height() - plain.height()) / 2 + plain.ascent();
        for (auto it = document.begin().begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QFont piece = font();
            piece.setBold(fragment.charFormat().fontWeight() >= QFont::Bold);
            const QFontMetrics metrics(piece);
            p.setFont(piece);
            const QString words = fragment.text();
            const int width = metrics.horizontalAdvance(words);
            // Room for the ellipsis stays after every whole fragment.
            if (x + width <= right - metrics.horizontalAdvance(kEllipsis)) {
                p.drawText(x, baseline, words);
                x += width;
                continue;
            }
            p.drawText(x, baseline, metrics.elidedText(words, Qt::ElideRight, right - x));
            break;
        }
    }

private:
    static inline const QString kEllipsis = QString(QChar(0x2026));
};

CursorCompletionStatusView::CursorCompletionStatusView(
    OverlayStore store, std::function<std::optional<QKeySequence>(const std::string &)> keySequence,
    QWidget *parent)
    : QWidget(parent), m_store(std::move(store)), m_keySequence(std::move(keySequence)),
      m_hint(new ElidedHint(this)), m_markers(new MarkerRow(this)),
      m_error(new CursorCompletionErrorView(m_store, this)) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(5, 5, 5, 5);
    m_hint->setTextFormat(Qt::RichText);
    m_hint->setWordWrap(false);
    // One line; in a narrow row it gives up room down to its ellipsis.
    m_hint->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QFont small = m_hint->font();
    small.setPixelSize(10);
    m_hint->setFont(small);
    row->addWidget(m_hint);
    // At least 20 points between the hint and the markers, however narrow the row.
    row->addSpacerItem(new QSpacerItem(kMinimumGap, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    // The markers take the room the row has left, up to what all of them need; the error's
    // sentence comes first and wraps within what it gets.
    row->addWidget(m_markers, 1);
    row->addWidget(m_error, 1000);
    m_markers->onClick = [store = m_store](int index) {
        store.send(completionAction(cursorcompletion::upd::Selected{index}));
    };
}

int CursorCompletionStatusView::widthForWholeHint() const {
    const QMargins margins = layout()->contentsMargins();
    const int spacing = std::max(0, layout()->spacing());
    int width = margins.left() + margins.right() + m_hint->sizeHint().width() + kMinimumGap + spacing +
                m_markers->minimumSizeHint().width();
    if (!m_error->isHidden())
        width += spacing + m_error->minimumSizeHint().width();
    return width;
}

bool CursorCompletionStatusView::hintElided() const {
    return static_cast<const ElidedHint *>(m_hint)->elided();
}

bool CursorCompletionStatusView::gliding() const {
    return m_markers->gliding();
}

std::vector<CursorCompletionStatusView::ItemView> CursorCompletionStatusView::items() const {
    return m_markers->items();
}

std::pair<int, int> CursorCompletionStatusView::leftOut() const {
    return m_markers->leftOut();
}

QWidget *CursorCompletionStatusView::markers() const {
    return m_markers;
}

void CursorCompletionStatusView::render(const cursor::State &state, bool glide) {
    m_hint->setText(hintText(m_keySequence));
    const auto &completion = state.completion;
    m_markers->setMarkers(static_cast<int>(completion.completions.size()), completion.selected, glide);
    m_error->render(state);
}

// ---- The box ----

namespace {

// The box's fill under its content.
class Box : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        // Opaque: the code beneath the panel must not show through as ghost text.
        QColor fill = palette().color(QPalette::Window);
        fill.setAlpha(255);
        p.fillRect(rect(), fill);
    }
};

} // namespace

CursorCompletionView::CursorCompletionView(OverlayStore store, CompletionPanelServices services,
                                           QWidget *parent)
    : QWidget(parent), m_store(std::move(store)), m_services(std::move(services)), m_box(new Box(this)),
      m_code(new CursorCompletionCodeBlockView(m_services.highlight, m_box)),
      m_status(new CursorCompletionStatusView(m_store, m_services.keySequence, m_box)) {
    auto *column = new QVBoxLayout(m_box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_code);
    column->addWidget(m_status);
    Theme::apply(m_box, Theme::Style::corner(5));
    Theme::apply(m_box, Theme::Style::border(5, 1, Theme::quaternary()));
    m_box->move(kShadowSide, kShadowSide);
    m_observation = m_store.observe([this] { render(m_store.state()); });
    render(m_store.state());
}

QRect CursorCompletionView::boxGeometry() const {
    return m_box->geometry().translated(pos());
}

CursorCompletionView::Rendered CursorCompletionView::renderedOf(const cursorcompletion::State &state) {
    const auto *selected = state.selectedCompletion();
    return {state.revision.value,
            state.completions.size(),
            state.selected,
            selected ? selected->text.data() : nullptr,
            selected ? selected->text.size() : 0,
            state.serverState,
            state.sysRect,
            state.language,
            state.lightTheme,
            state.darkTheme,
            state.fontSize,
            state.acceptError};
}

void CursorCompletionView::render(const cursor::State &state) {
    // What shows the same draws nothing new; a caret move alone only moves the panel (laying out
    // and colouring the suggestion again costs far more).
    Rendered rendered = renderedOf(state.completion);
    if (m_rendered && *m_rendered == rendered) {
        if (m_renderedPosition != state.position) {
            m_renderedPosition = state.position;
            place(state);
        }
        return;
    }
    m_rendered = std::move(rendered);
    m_renderedPosition = state.position;
    draw(state);
}

QPoint CursorCompletionView::caretOnDesktop(const cursor::State &state) const {
    // The overlay's origin within the view that hosts the panel.
    const QPoint origin = parentWidget() ? parentWidget()->property("overlayOrigin").toPoint() : QPoint();
    return origin + QPoint(int(std::lround(state.position.x)), int(std::lround(state.position.y)));
}

QRect CursorCompletionView::availableAt(const cursor::State &state) const {
    // The overlay gives the room it placed the panel in.
    if (m_room.isValid())
        return QRect(QPoint(), m_room);
    const QPoint caret = caretOnDesktop(state);
    if (m_services.availableArea)
        return m_services.availableArea(caret);
    // A panel inside a window of its own (not the overlay that spans the desktop) has that window.
    if (parentWidget() && parentWidget()->isWindow())
        return parentWidget()->rect();
    if (const QScreen *screen = QGuiApplication::screenAt(caret))
        return screen->availableGeometry();
    return parentWidget() ? parentWidget()->rect() : QRect();
}

QSize CursorCompletionView::bounds(const cursor::State &state) const {
    // The hint is shown whole: the row takes the width it needs, within the screen.
    m_status->layout()->invalidate();
    m_status->layout()->activate();
    int width = std::max(kMaxWidth, m_status->widthForWholeHint());
    if (parentWidget())
        width = std::min(width, std::max(0, parentWidget()->width() - 2 * kShadowSide));
    const QRect area = availableAt(state);
    int height = INT_MAX;
    if (!area.isEmpty()) {
        // Never wider than the room at the caret (the view that hosts the panel spans the whole
        // desktop), nor taller than it.
        width = std::min(width, std::max(0, area.width() - 2 * kShadowSide));
        height = std::max(1, area.height() - kShadowSide - kShadowBottom);
    }
    return {width, height};
}

void CursorCompletionView::draw(const cursor::State &state) {
    m_status->render(state, std::exchange(m_glideNext, false));
    // The suggestion gets what the status row leaves of the height.
    const QSize most = bounds(state);
    const int row = heightAt(m_status->layout(), most.width());
    // This widget's palette is the new one already when its children hear of a change.
    m_code->render(state, CursorCompletionCodeBlockView::isDark(palette()), most.width(),
                   most.height() == INT_MAX ? INT_MAX : std::max(0, most.height() - row));
    place(state);
}

void CursorCompletionView::place(const cursor::State &state) {
    const QSize most = bounds(state);
    const int width = most.width();
    // The text and the row just changed: measure afresh rather than from the layouts' caches.
    m_code->layout()->invalidate();
    m_status->layout()->invalidate();
    m_code->updateGeometry();
    m_status->updateGeometry();
    auto *layout = m_box->layout();
    layout->invalidate();
    layout->activate();
    const int height = std::min(most.height(), heightAt(layout, width));
    m_box->resize(width, height);
    resize(width + 2 * kShadowSide, height + kShadowSide + kShadowBottom);
}

void CursorCompletionView::setRoom(QSize room) {
    if (room == m_room)
        return;
    m_room = room;
    // Another height cuts the suggestion elsewhere.
    if (m_rendered)
        draw(m_store.state());
}

void CursorCompletionView::showEvent(QShowEvent *) {
    if (!m_services.shortcuts)
        return;
    m_shortcuts.clear();
    using namespace cursorcompletion;
    const std::vector<std::pair<const ShortcutName *, cursorcompletion::Action>> operations{
        {&ShortcutName::completionSelectPre, act::SelectPre{}},
        {&ShortcutName::completionSelectNext, act::SelectNext{}},
        {&ShortcutName::completionAccept, act::Accept{}},
        {&ShortcutName::completionReject, act::Reject{}},
    };
    for (const auto &[name, action] : operations) {
        // Moving the selection glides the highlight to the new marker; accept and reject do not.
        const bool glide =
            name == &ShortcutName::completionSelectPre || name == &ShortcutName::completionSelectNext;
        m_shortcuts.push_back(
            m_services.shortcuts->onKeyDown(name->name, [this, store = m_store, action = action, glide] {
                // The store takes the action on this thread, rendering before send returns.
                m_glideNext = glide;
                store.send(completionAction(action));
                m_glideNext = false;
            }));
    }
}

void CursorCompletionView::hideEvent(QHideEvent *) {
    m_shortcuts.clear();
}

void CursorCompletionView::changeEvent(QEvent *event) {
    // Another appearance: the suggestion in the other theme, and the box measured again.
    if (event->type() == QEvent::PaletteChange && m_rendered)
        draw(m_store.state());
    QWidget::changeEvent(event);
}

void CursorCompletionView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF box = QRectF(m_box->geometry());
    // A soft shadow: a few widening rounded rectangles, fainter outwards, 3 points down.
    QColor shadow = Theme::secondary();
    for (int ring = 4; ring >= 1; --ring) {
        shadow.setAlphaF(0.4 * Theme::secondary().alphaF() / 4);
        p.setBrush(shadow);
        p.drawRoundedRect(box.adjusted(-ring, -ring + 3, ring, ring + 3), 5 + ring, 5 + ring);
    }
}

CompletionPanelFactory completionPanelFactory(CompletionPanelServices services) {
    return [services = std::move(services)](OverlayStore store, QWidget *parent) -> QWidget * {
        return new CursorCompletionView(std::move(store), services, parent);
    };
}

} // namespace tw::ui
