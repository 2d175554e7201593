/*
 * Builds the completion panel. It is an opaque box holding the suggestion above a status row of
 * hint, numbered markers and error view, set inside a wider widget that paints the box's shadow.
 * The store's observation calls render, which redraws only when the completion state changes and
 * otherwise only re-places. draw renders the children, and place sizes the box from their layouts,
 * bounded by the parent and the room. Marker clicks and the four shortcuts send actions to the
 * same store. Shortcuts are registered on show and dropped on hide, and a select shortcut makes
 * the next render glide the accent capsule.
 */
#include "ui/cursor/CompletionPanelView.h"

#include "accessibility/GeometryUtils.h"
#include "features/shared/ShortcutName.h"
#include "ui/common/Theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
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
#include <utility>

namespace tw::ui {

namespace {

// Room around the box for its shadow (0 across, 3 down, radius 4).
constexpr int kShadowSide = 4;
// This is 3 down plus the radius of 4. The widest shadow ring in paintEvent reaches 4 + 3 = 7
// below the box and 4 - 3 = 1 above it.
constexpr int kShadowBottom = 7;

cursor::Action completionAction(cursorcompletion::Action action) {
    return cursor::Action(std::move(action));
}

} // namespace

// ---- Placement ----

bool CursorCompletionViewOffsetModifier::measuresSize(const cursor::State &state) {
    // A default sysRect means the editor's list is not open. Without suggestions the panel also
    // keeps the caret placement.
    return !(state.completion.sysRect == ax::Rect{}) && !state.completion.completions.empty();
}

ax::Point CursorCompletionViewOffsetModifier::offset(const cursor::State &state, ax::Size size,
                                                     const ax::ScreenLayout &layout,
                                                     std::optional<ax::Rect> area) {
    // Here the placement ignores the size: the top-left corner sits one point above the caret
    // position.
    if (!measuresSize(state))
        return {state.position.x, state.position.y - 1};
    const ax::Rect &list = state.completion.sysRect;
    const ax::Point o = ax::GeometryUtils::flipPoint({list.x, list.y}, layout);
    const ax::Rect screen = ax::GeometryUtils::primaryScreenFrame(layout);
    // Without an area, the primary screen's size, taken from origin 0,0, bounds the checks.
    const ax::Rect bounds = area.value_or(ax::Rect{0, 0, screen.width, screen.height});
    const double w = size.width, h = size.height;
    // Sides are tried in order: left, right, below, then above without any check. Example: list at
    // x 500 with width 200 and a panel 300 wide: 500 - 300 = 200 fits, so x is 198, leaving a 2
    // point gap.
    if (o.x - w >= bounds.x)
        return {o.x - w - 2, o.y};
    if (o.x + list.width + w <= bounds.x + bounds.width)
        return {o.x + list.width + 2, o.y};
    if (o.y + list.height + h <= bounds.y + bounds.height)
        return {o.x, o.y + list.height};
    // The last resort puts the panel 30 points above the list's top, whether it fits or not.
    return {o.x, o.y - h - 30};
}

// ---- Status row ----

// The markers, with the accent capsule under the selected one. The capsule is drawn here, beneath
// the markers, so that it can glide from one marker to another.
class MarkerRow : public QWidget {
public:
    // The animation runs the progress from 0 to 1 over kGlideMs. Each new value repaints the row,
    // so capsule() reads the current progress.
    explicit MarkerRow(QWidget *parent) : QWidget(parent), m_glide(new QVariantAnimation(this)) {
        m_glide->setStartValue(0.0);
        m_glide->setEndValue(1.0);
        m_glide->setDuration(kGlideMs);
        m_glide->setEasingCurve(QEasingCurve::InOutQuad);
        connect(m_glide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_progress = value.toDouble();
            update();
        });
    }

    // `target` none: no capsule.
    void select(CursorCompletionStatusView::ItemView *target, bool glide) {
        if (target == m_target)
            return;
        // The capsule is read before m_target changes, so one caught mid-glide starts the next
        // glide from where it is drawn now.
        const std::optional<QRectF> from = capsule();
        m_glide->stop();
        m_target = target;
        // A glide needs a capsule to start from and a target to end on. Otherwise progress 1 puts
        // the capsule straight on the target, or draws none when there is no target.
        if (glide && from && target) {
            m_from = *from;
            m_progress = 0;
            m_glide->start();
        } else {
            m_progress = 1;
        }
        update();
    }
    bool gliding() const { return m_glide->state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent *) override {
        const auto at = capsule();
        if (!at)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double radius = at->height() / 2;
        QColor shadow = palette().color(QPalette::WindowText);
        shadow.setAlphaF(0.55 * 0.25);
        p.setBrush(shadow);
        // The shadow is the same pill shifted one point down, in WindowText at 0.1375 alpha. It is
        // drawn first, so the accent covers all of it but its lower edge.
        p.drawRoundedRect(at->translated(0, 1), radius, radius);
        p.setBrush(Theme::accent());
        p.drawRoundedRect(*at, radius, radius);
    }

private:
    static constexpr int kGlideMs = 350;

    // Where the capsule is drawn now: on the way from the old marker, or on the selected one.
    std::optional<QRectF> capsule() const {
        if (!m_target)
            return std::nullopt;
        // Markers are children of this row, so their geometry is already in its coordinates. The
        // inset is the same half point the markers use for their own shape.
        const QRectF to = QRectF(m_target->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_progress >= 1)
            return to;
        // Each edge and size is mixed linearly, since the easing is already in m_progress.
        // Example: a left edge going from 0 to 40 is at 20 when progress is 0.5.
        auto mix = [t = m_progress](double a, double b) { return a + (b - a) * t; };
        return QRectF(QPointF(mix(m_from.left(), to.left()), mix(m_from.top(), to.top())),
                      QSizeF(mix(m_from.width(), to.width()), mix(m_from.height(), to.height())));
    }

    QVariantAnimation *m_glide;
    // A QPointer turns null when its marker is deleted, as render does when the count changes, and
    // capsule() then yields none.
    QPointer<CursorCompletionStatusView::ItemView> m_target;
    QRectF m_from;
    double m_progress = 1;
};

CursorCompletionStatusView::ItemView::ItemView(int index, QWidget *parent) : QWidget(parent), m_index(index) {
    // At 16 by 16 the radius of 8 makes each marker a circle.
    setFixedSize(16, 16);
    setCursor(Qt::PointingHandCursor);
}

void CursorCompletionStatusView::ItemView::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void CursorCompletionStatusView::ItemView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = r.height() / 2;
    p.setPen(Qt::NoPen);
    const QColor primary = palette().color(QPalette::WindowText);
    // The highlighted marker stands on the row's accent capsule.
    if (!highlighted()) {
        // An unselected marker draws its own shadow and a Window fill at 0.3 alpha. The selected
        // one draws neither, because the capsule beneath it supplies both.
        QColor shadow = primary;
        shadow.setAlphaF(0.55 * 0.25);
        p.setBrush(shadow);
        p.drawRoundedRect(r.translated(0, 1), radius, radius);
        QColor faint = palette().color(QPalette::Window);
        faint.setAlphaF(0.3);
        p.setBrush(faint);
        p.drawRoundedRect(r, radius, radius);
    }
    p.setPen(highlighted() ? QColor(Qt::white) : primary);
    // Indices are shown from one: marker 0 reads "1".
    p.drawText(rect(), Qt::AlignCenter, QString::number(m_index + 1));
}

void CursorCompletionStatusView::ItemView::mousePressEvent(QMouseEvent *event) {
    // Only the left button counts, and an unset onClick ignores the press.
    if (event->button() == Qt::LeftButton && onClick)
        onClick(m_index);
}

QString CursorCompletionStatusView::hintText(
    const std::function<std::optional<QKeySequence>(const std::string &)> &keySequence) {
    auto key = [&](const ShortcutName &name) {
        // A missing lookup function and an unset key both give an empty string, so only the "/" of
        // that pair remains.
        auto sequence = keySequence ? keySequence(name.name) : std::nullopt;
        // The key name is escaped because the label shows rich text, where a key such as "<" or
        // "&" would be read as markup.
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
        // Only the ellipsis plus the margins is required, so the layout may shrink the hint that
        // far.
        size.setWidth(fontMetrics().horizontalAdvance(kEllipsis) + contentsMargins().left() +
                      contentsMargins().right());
        return size;
    }
    // The hint counts as elided when the width it was given is narrower than the whole text's
    // preferred width.
    bool elided() const { return contentsRect().width() < QLabel::sizeHint().width(); }

protected:
    void paintEvent(QPaintEvent *event) override {
        if (!elided()) {
            QLabel::paintEvent(event);
            return;
        }
        // The HTML is parsed again to get its bold and plain fragments, which are then drawn one
        // by one in matching fonts.
        QTextDocument document;
        document.setDefaultFont(font());
        document.setHtml(text());
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        const int right = area.right() + 1;
        int x = area.left();
        const QFontMetrics plain(font());
        // The text is centred on the plain font's height, so bold and plain fragments share one
        // baseline.
        const int baseline = area.top() + (area.height() - plain.height()) / 2 + plain.ascent();
        // Only the first block is walked, since hintText makes a single paragraph.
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
            // The first fragment that does not fit with room for the ellipsis is cut to the
            // remaining width, and nothing after it is drawn. Example: with right at 100, x at 70
            // and a fragment 40 wide, the part that fits in 30 is drawn, ending in "…".
            p.drawText(x, baseline, metrics.elidedText(words, Qt::ElideRight, right - x));
            break;
        }
    }

private:
    // This is U+2026, the horizontal ellipsis.
    static inline const QString kEllipsis = QString(QChar(0x2026));
};

CursorCompletionStatusView::CursorCompletionStatusView(
    OverlayStore store, std::function<std::optional<QKeySequence>(const std::string &)> keySequence,
    QWidget *parent)
    : QWidget(parent), m_store(std::move(store)), m_keySequence(std::move(keySequence)),
      m_hint(new ElidedHint(this)), m_markers(new MarkerRow(this)),
      m_error(new CursorCompletionErrorView(m_store, this)) {
    // widthForWholeHint reads these 5-point margins back.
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
    // render adds the markers to this layout, and MarkerRow paints the capsule beneath them.
    auto *markers = new QHBoxLayout(m_markers);
    markers->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_markers);
    // The error's sentence takes what the row has left and wraps within it.
    row->addWidget(m_error, 1);
}

int CursorCompletionStatusView::widthForWholeHint() const {
    const QMargins margins = layout()->contentsMargins();
    const int spacing = std::max(0, layout()->spacing());
    // Adds up the row as laid out: margins, the hint's full width, the spacer's minimum gap, the
    // layout spacing and the markers. Example: margins 10, hint 180, gap 20, spacing 6 and markers
    // 60 give 276.
    int width = margins.left() + margins.right() + m_hint->sizeHint().width() + kMinimumGap + spacing +
                m_markers->sizeHint().width();
    // isHidden reads the widget's own hidden flag, so the check holds before the panel is on
    // screen.
    if (!m_error->isHidden())
        width += spacing + m_error->minimumSizeHint().width();
    return width;
}

bool CursorCompletionStatusView::hintElided() const {
    // The constructor always makes m_hint an ElidedHint, which is what makes this cast hold.
    return static_cast<const ElidedHint *>(m_hint)->elided();
}

bool CursorCompletionStatusView::gliding() const {
    return m_markers->gliding();
}

void CursorCompletionStatusView::render(const cursor::State &state, bool glide) {
    // The hint is set on every render, so a key changed since the last render shows up.
    m_hint->setText(hintText(m_keySequence));
    const auto &completion = state.completion;
    const int count = static_cast<int>(completion.completions.size());
    // Markers are rebuilt only when the number of suggestions changes. A change of selection alone
    // reuses them.
    if (static_cast<int>(m_items.size()) != count) {
        for (auto *item : m_items)
            delete item;
        m_items.clear();
        // The last suggestion leftmost, suggestion 0 at the right end.
        for (int i = count - 1; i >= 0; --i) {
            // Example: 3 suggestions make indices 2, 1, 0 from left to right, shown as "3", "2",
            // "1".
            auto *item = new ItemView(i, m_markers);
            // Each marker holds its own copy of the store and, when clicked, sends a selection of
            // its index.
            item->onClick = [store = m_store](int index) {
                store.send(completionAction(cursorcompletion::upd::Selected{index}));
            };
            m_markers->layout()->addWidget(item);
            m_items.push_back(item);
        }
    }
    ItemView *selected = nullptr;
    for (auto *item : m_items) {
        item->setSelected(item->index() == completion.selected);
        if (item->highlighted())
            selected = item;
    }
    // When completion.selected matches no index, selected stays null and the capsule is removed.
    m_markers->select(selected, glide);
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
        // The alpha is forced to 255 even when the palette's colour is translucent.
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
    // With no margins or spacing, the code block sits flush on the status row inside the themed
    // border.
    auto *column = new QVBoxLayout(m_box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_code);
    column->addWidget(m_status);
    Theme::apply(m_box, Theme::Style::corner(5));
    Theme::apply(m_box, Theme::Style::border(5, 1, Theme::quaternary()));
    // This is the shadow margin on the left and top; place() adds 4 more on the right and 7 at the
    // bottom.
    m_box->move(kShadowSide, kShadowSide);
    // Every store change calls render, which itself filters out unchanged states.
    m_observation = m_store.observe([this] { render(m_store.state()); });
    // This first render sets m_last, which setRoom and palette changes rely on.
    render(m_store.state());
}

QRect CursorCompletionView::boxGeometry() const {
    // The box's geometry is in this widget's coordinates, and adding pos() gives the parent's.
    return m_box->geometry().translated(pos());
}

void CursorCompletionView::render(const cursor::State &state) {
    // Equal states draw nothing new; a caret move alone only moves the panel (highlighting the
    // suggestion again costs far more).
    if (m_rendered && *m_rendered == state.completion) {
        // Only the caret moved. Updating m_last lets a later setRoom or palette change work from
        // the new caret, and the panel is placed without being redrawn.
        if (m_renderedPosition != state.position) {
            m_renderedPosition = state.position;
            m_last = state;
            place(state);
        }
        return;
    }
    m_rendered = state.completion;
    m_renderedPosition = state.position;
    m_last = state;
    draw(state);
}

void CursorCompletionView::draw(const cursor::State &state) {
    // This widget's palette is the new one already when its children hear of a change.
    m_code->render(state, CursorCompletionCodeBlockView::isDark(palette()));
    // exchange hands the flag to this one render and clears it, so a later render that follows no
    // select shortcut jumps.
    m_status->render(state, std::exchange(m_glideNext, false));
    place(state);
}

void CursorCompletionView::place(const cursor::State &state) {
    // The hint is shown whole: the row takes the width it needs, within the screen.
    m_status->layout()->invalidate();
    // The row is activated first so that its size hints are current for widthForWholeHint.
    m_status->layout()->activate();
    // kMaxWidth acts as the least width here, and the row's whole-hint width can only widen it.
    // Example: a hint row needing 450 gives 450 before the caps below.
    int width = std::max(kMaxWidth, m_status->widthForWholeHint());
    // The caps keep the box plus both side shadows within the parent and the room. The max(0, …)
    // stops a tiny parent from giving a negative width.
    if (parentWidget())
        width = std::min(width, std::max(0, parentWidget()->width() - 2 * kShadowSide));
    // Never wider than the room the host gives (the screen at the caret).
    if (m_room.isValid())
        width = std::min(width, std::max(0, m_room.width() - 2 * kShadowSide));
    // The text and the row just changed: measure afresh rather than from the layouts' caches.
    m_code->layout()->invalidate();
    m_status->layout()->invalidate();
    m_code->updateGeometry();
    m_status->updateGeometry();
    auto *layout = m_box->layout();
    layout->invalidate();
    layout->activate();
    // Height for width lets content that wraps, such as the error's sentence, grow taller as the
    // width narrows.
    int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->sizeHint().height();
    // The room's height loses the 4 points of shadow at the top and the 7 at the bottom.
    if (m_room.isValid())
        height = std::min(height, std::max(0, m_room.height() - kShadowSide - kShadowBottom));
    m_box->resize(width, height);
    // Example: a box of 400 by 120 makes this widget 408 by 131.
    resize(width + 2 * kShadowSide, height + kShadowSide + kShadowBottom);
}

void CursorCompletionView::setRoom(QSize room) {
    if (room == m_room)
        return;
    // The default QSize is invalid, which place() reads as no limit.
    m_room = room;
    // m_last is set by the constructor's render, so from then on a new room resizes the panel at
    // once.
    if (m_last)
        place(*m_last);
}

void CursorCompletionView::showEvent(QShowEvent *) {
    if (!m_services.shortcuts)
        return;
    // The list is cleared first, so a second show does not register the shortcuts twice.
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
                // The flag is reset after send so it never outlives this action, even when the
                // state was equal and draw did not run.
                m_glideNext = false;
            }));
    }
}

void CursorCompletionView::hideEvent(QHideEvent *) {
    // Dropping the subscriptions ends the listening, and listening() then reports false.
    m_shortcuts.clear();
}

void CursorCompletionView::changeEvent(QEvent *event) {
    // Another appearance: the suggestion in the other theme, and the box measured again.
    if (event->type() == QEvent::PaletteChange && m_last)
        draw(*m_last);
    QWidget::changeEvent(event);
}

void CursorCompletionView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF box = QRectF(m_box->geometry());
    // A soft shadow: a few widening rounded rectangles, fainter outwards, 3 points down.
    QColor shadow = Theme::secondary();
    // Four rings are drawn widest first, each at a tenth of the secondary colour's alpha, so the
    // shadow is darkest near the box where they overlap. The widest ring reaches 4 out on every
    // side and is shifted 3 down.
    for (int ring = 4; ring >= 1; --ring) {
        shadow.setAlphaF(0.4 * Theme::secondary().alphaF() / 4);
        p.setBrush(shadow);
        p.drawRoundedRect(box.adjusted(-ring, -ring + 3, ring, ring + 3), 5 + ring, 5 + ring);
    }
}

CompletionPanelFactory completionPanelFactory(CompletionPanelServices services) {
    return [services = std::move(services)](OverlayStore store, QWidget *parent) -> QWidget * {
        // Each panel gets its own copy of the services captured by the factory.
        return new CursorCompletionView(std::move(store), services, parent);
    };
}

} // namespace tw::ui
