#include "ui/chat/ChatView.h"

#include "features/chat/AnswerPace.h"

#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatToolbarView.h"
#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tw::ui {

namespace {

using Role = chat::Message::Role;
using Status = chat::Message::Status;

constexpr int kAvatarSize = 20;
constexpr int kKeepClear = 80;
// Around the conversation's rows, and between them.
constexpr int kListMargin = 16;
constexpr int kListSpacing = 8;
// The bubbles' corners.
constexpr int kBubbleRadius = 5;
// The pace of drawing, in milliseconds.
constexpr int kFrame = static_cast<int>(chat::pace::kFrame.count());
constexpr int kFastFrame = static_cast<int>(chat::pace::kFastFrame.count());
constexpr int kSlowestFrame = static_cast<int>(chat::pace::kSlowestFrame.count());

// The faintest fill of the theme, for bubbles and key caps.
QColor quinary() {
    QColor c = Theme::primary();
    c.setAlphaF(0.06);
    return c;
}

// A layout and the layouts in it forget the sizes they worked out.
void forgetSizes(QLayout *layout) {
    layout->invalidate();
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout *inner = layout->itemAt(i)->layout())
            forgetSizes(inner);
}

QLabel *image(const char *name, int size, const QColor &color, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(tintedSymbol(name, size, color));
    label->setProperty("symbol", name);
    return label;
}

// `into` becomes `grown`, a message whose text is that of `into` with more after `grownFrom`: only
// the text added is copied.
void takeGrowth(chat::Message &into, const chat::Message &grown, std::size_t grownFrom) {
    into.content.append(grown.content, grownFrom);
    into.created = grown.created;
    into.id = grown.id;
    into.status = grown.status;
    into.error = grown.error;
    into.questionId = grown.questionId;
}

} // namespace

// The list's scroll bar. A long answer streaming in moves the list's end at every frame while its
// handle, as short as it can be and at the end, stays where it is: while the list places its rows
// (its range grows, then its value follows), what it shows is compared once they are placed, and it
// is painted again only if that changed.
class ChatListScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;
    void hold() { ++m_held; }
    void release() {
        if (--m_held == 0 && m_changed && shown() != m_painted)
            update();
        if (m_held == 0)
            m_changed = false;
    }

protected:
    void sliderChange(SliderChange change) override {
        if (m_held == 0 || change == SliderOrientationChange)
            QScrollBar::sliderChange(change);
        else
            m_changed = true;
    }
    void paintEvent(QPaintEvent *event) override {
        m_painted = shown();
        QScrollBar::paintEvent(event);
    }

private:
    struct Shown {
        QRect handle;
        int end = 0; // -1 at the start, 1 at the end (an arrow is drawn disabled there)
        bool empty = false;
        bool operator==(const Shown &) const = default;
    };
    Shown shown() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum()   ? -1
                : value() == maximum() ? 1
                                       : 0,
                minimum() == maximum()};
    }
    int m_held = 0;
    bool m_changed = false;
    Shown m_painted;
};

ChatBubble::ChatBubble(bool user, QWidget *parent) : QFrame(parent), m_user(user) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 5, 8, 5);
    m_text = new ChatMarkdownView(this);
    layout->addWidget(m_text);
    // Why an answer failed, under whatever of it came. A long reason wraps within the bubble.
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont small = m_error->font();
    small.setPixelSize(11);
    m_error->setFont(small);
    QPalette warning = m_error->palette();
    warning.setColor(QPalette::WindowText, QColor(0xd1, 0x24, 0x2f));
    m_error->setPalette(warning);
    m_error->hide();
    layout->addWidget(m_error);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A growing answer repaints what it adds, not all of its bubble (resizeEvent).
    setAttribute(Qt::WA_StaticContents);
    // The text paints its part of the fill itself: what lies under it is not painted.
    m_text->setFill(fill());
}

void ChatBubble::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    const QSize old = event->oldSize();
    if (old.width() != width() || height() <= 4 * kBubbleRadius || old.height() <= 4 * kBubbleRadius) {
        update();
        return;
    }
    // Only the area added is drawn anew by itself: the rounded end moved.
    const int from = std::min(old.height(), height()) - kBubbleRadius;
    update(QRect(0, from, width(), std::abs(height() - old.height()) + kBubbleRadius));
}

QColor ChatBubble::fill() {
    QColor fill = m_user ? Theme::accent() : quinary();
    if (m_user)
        fill.setAlphaF(0.5);
    // The bubble lies on the list's plain background: filled with the colour the two make together,
    // it paints without blending (a translucent fill of a whole view is split across threads, at
    // every frame of a streaming answer).
    const QColor under = palette().color(QPalette::Window);
    if (under.alpha() == 255 && fill.alpha() < 255) {
        if (under != m_under || fill != m_translucent) {
            QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
            pixel.fill(under);
            QPainter blend(&pixel);
            blend.fillRect(pixel.rect(), fill);
            blend.end();
            m_under = under;
            m_translucent = fill;
            m_opaque = pixel.pixelColor(0, 0);
        }
        fill = m_opaque;
    }
    return fill;
}

void ChatBubble::changeEvent(QEvent *event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        m_text->setFill(fill());
}

void ChatBubble::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = this->fill();
    constexpr int kRadius = kBubbleRadius;
    auto rounded = [&](const QRect &box) {
        QPainterPath path;
        path.addRoundedRect(QRectF(box), kRadius, kRadius);
        painter.fillPath(path, fill);
    };
    if (height() <= 4 * kRadius) {
        rounded(rect());
        return;
    }
    // A long answer's bubble is far taller than what is shown of it: the straight middle is a
    // plain rectangle, the rounded ends are drawn where they are exposed.
    const QRect exposed = event->rect();
    painter.fillRect(rect().adjusted(0, kRadius, 0, -kRadius).intersected(exposed), fill);
    const QRect top(0, 0, width(), kRadius), bottom(0, height() - kRadius, width(), kRadius);
    for (const QRect &end : {top, bottom}) {
        if (!end.intersects(exposed))
            continue;
        painter.save();
        painter.setClipRect(end);
        rounded(end == top ? QRect(0, 0, width(), 4 * kRadius)
                           : QRect(0, height() - 4 * kRadius, width(), 4 * kRadius));
        painter.restore();
    }
}

ChatItemView::ChatItemView(chat::Message message, ChatStore store, const ChatLinks &links, QWidget *parent)
    : QWidget(parent), m_message(std::move(message)), m_store(std::move(store)), m_links(links) {
    // It only grows at its end while its answer streams in: what it showed stays in place.
    setAttribute(Qt::WA_StaticContents);
    build();
    refresh();
}

QString ChatItemView::dateText(long long seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss") + " +0000";
}

void ChatItemView::build() {
    const bool user = m_message.role == Role::user;
    // No alignment on the layouts themselves: an aligned layout keeps to its unwrapped height, and
    // the bubble must grow with its wrapped lines.
    auto *row = new QHBoxLayout(this);
    m_row = row;
    row->setContentsMargins(0, 0, 0, 0);
    if (user)
        row->addStretch(1);
    else
        row->addWidget(m_avatar = image("chatgpt", kAvatarSize, Theme::secondary(), this), 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    const Qt::Alignment side = user ? Qt::AlignRight : Qt::AlignLeft;
    auto *line = new QHBoxLayout;
    if (user) {
        line->addSpacing(kKeepClear);
        m_edit = new QToolButton(this);
        m_edit->setAutoRaise(true);
        m_edit->setFixedSize(kAvatarSize, kAvatarSize);
        m_edit->setIcon(QIcon(tintedSymbol("square.and.pencil", 16, Theme::primary())));
        m_edit->setToolTip("Edit");
        connect(m_edit, &QToolButton::clicked, this, [this] {
            m_store.send(chat::act::Edit{m_message});
            emit editPressed();
        });
        line->addWidget(m_edit, 0, Qt::AlignTop);
    }
    m_bubble = new ChatBubble(user, this);
    m_bubble->text()->setLinkOpener(m_links.openLink);
    connect(m_bubble->text(), &ChatMarkdownView::selectionStarted, this, &ChatItemView::selectionStarted);
    line->addWidget(m_bubble, 1);
    if (m_message.role == Role::assistant) {
        m_indicator = new IndicatorView(3, 1, 2, this);
        m_indicator->setFixedSize(kAvatarSize, kAvatarSize);
        // Its place stays when it goes at the answer's end: a bubble that widened then would lay
        // out all of a long answer again.
        QSizePolicy keep = m_indicator->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        m_indicator->setSizePolicy(keep);
        line->addWidget(m_indicator, 0, Qt::AlignTop);
        line->addSpacing(kKeepClear);
    }
    column->addLayout(line);

    m_error = m_bubble->error();

    m_date = new QLabel(this);
    QFont dateFont = m_date->font();
    dateFont.setPixelSize(10);
    m_date->setFont(dateFont);
    QPalette secondary = m_date->palette();
    secondary.setColor(QPalette::WindowText, Theme::secondary());
    m_date->setPalette(secondary);
    column->addWidget(m_date, 0, side);
    row->addLayout(column, 0);

    if (user)
        row->addWidget(m_avatar = image("person.crop.circle", kAvatarSize, Theme::secondary(), this), 0,
                       Qt::AlignTop);
    else
        row->addStretch(1);
}

bool ChatItemView::setMessage(const chat::Message &message, std::size_t grownFrom) {
    if (grownFrom != std::string::npos && grownFrom == m_message.content.size() &&
        message.content.size() > grownFrom && message.role == m_message.role) {
        // Only what was added is copied (the answer may be long, and grows at every frame).
        takeGrowth(m_message, message, grownFrom);
        refresh(grownFrom);
        return true;
    }
    if (message == m_message)
        return false;
    const bool rebuild = message.role != m_message.role;
    m_message = message;
    if (rebuild) {
        qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        delete layout();
        m_edit = nullptr;
        m_indicator = nullptr;
        build();
    }
    refresh();
    return true;
}

void ChatItemView::refresh(std::size_t grownFrom) {
    const bool failed = m_message.status == Status::failure && !m_message.error.empty();
    m_bubble->setVisible(!m_message.content.empty() || failed);
    m_bubble->text()->setVisible(!m_message.content.empty());
    // An answer in progress grows at its end: only its new end is rendered.
    m_bubble->text()->setMarkdown(m_message.content, m_message.status != Status::processing, grownFrom);
    showIndicator();
    m_error->setText(QString::fromStdString(m_message.error));
    m_error->setVisible(failed);
    // A failed message takes the row's whole width, so that its reason does not wrap in a narrow
    // column beside empty space.
    const bool user = m_message.role == Role::user;
    m_row->setStretch(1, failed ? 1 : 0);
    m_row->setStretch(user ? 0 : 2, failed ? 0 : 1);
    if (m_dateShown != m_message.created) {
        m_dateShown = m_message.created;
        m_date->setText(dateText(m_message.created));
    }
}

bool ChatItemView::holdsSelection() const {
    return m_bubble->text()->hasSelection() || m_bubble->text()->pressed();
}

void ChatItemView::setShown(const QRect &shown) {
    m_shown = shown;
    showIndicator();
}

void ChatItemView::showIndicator() {
    if (!m_indicator)
        return;
    // (Its place stays while it is hidden.)
    m_indicator->setVisible(m_message.status == Status::processing &&
                            m_indicator->geometry().intersects(m_shown));
}

ChatConversationView::ChatConversationView(ChatStore store, ChatLinks links, QWidget *parent)
    : QScrollArea(parent), m_store(std::move(store)), m_links(std::move(links)) {
    setFrameShape(QFrame::NoFrame);
    m_bar = new ChatListScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(m_bar);
    // The rows are placed by hand: only those near the view exist.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    m_content->installEventFilter(this);
    setWidget(m_content);
    // The list's widget draws the background and the watermark behind the messages itself and
    // covers all of it: scrolling moves what is drawn already, and only the strip that comes into
    // view, the watermark and what changed are drawn anew (following a streaming answer moves the
    // list at every frame). Growing at its end, it keeps what it showed.
    m_content->setAutoFillBackground(false);
    m_content->setAttribute(Qt::WA_OpaquePaintEvent);
    m_content->setAttribute(Qt::WA_StaticContents);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(40);
    // Once at the end, the list stays there while rows grow or the view shrinks.
    // (The list's own moves while it places its rows leave that as it is. The value is read
    // anew: placing rows may have moved it again before a change is reported.)
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_arranging)
            m_stickToEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_stickToEnd)
            verticalScrollBar()->setValue(maximum);
    });
}

void ChatConversationView::render(const std::vector<chat::Message> &messages) {
    bool lastChanged = false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i < m_slots.size()) {
            Slot &slot = m_slots[i];
            const chat::Message &now = messages[i];
            std::string &content = slot.message.content;
            // An answer streaming in grows at its end: only what was added is copied, here and
            // by the row and its text.
            std::size_t grownFrom = std::string::npos;
            if (now.content.size() > content.size() && now.role == slot.message.role &&
                std::string_view(now.content).starts_with(content)) {
                grownFrom = content.size();
                takeGrowth(slot.message, now, grownFrom);
            } else if (slot.message == now) {
                continue;
            } else {
                slot.message = now;
            }
            if (slot.view && slot.view->setMessage(slot.message, grownFrom)) {
                // Its layouts forget what they worked out, at every level: asked for its height
                // now, the row answers for its new text. (Each level would hear of the change
                // only after the one inside it was laid out again, a turn of the event loop
                // later: the frame would be placed and painted once per level.) The list is
                // scrolled before the rows take their new sizes, so that what stays in view is
                // moved rather than painted again.
                for (QWidget *level = slot.view->bubble()->text(); level && level != m_content;
                     level = level->parentWidget()) {
                    if (QLayout *layout = level->layout())
                        forgetSizes(layout);
                    // Its place in the level around it forgets the sizes it had too.
                    if (level != slot.view)
                        level->updateGeometry();
                }
            }
            slot.heightWidth = slot.estimateWidth = -1;
            lastChanged = lastChanged || i + 1 == messages.size();
        } else {
            m_slots.push_back(Slot{messages[i]});
            lastChanged = true;
        }
    }
    while (m_slots.size() > messages.size()) {
        drop(m_slots.back());
        m_slots.pop_back();
        lastChanged = !messages.empty();
    }
    arrange();
    if (lastChanged)
        scrollToEnd();
}

std::vector<ChatItemView *> ChatConversationView::rows() const {
    std::vector<ChatItemView *> rows;
    rows.reserve(m_slots.size());
    for (const Slot &slot : m_slots)
        rows.push_back(slot.view);
    return rows;
}

QRect ChatConversationView::rowRect(std::size_t index) const {
    const Slot &slot = m_slots.at(index);
    return {kListMargin, slot.top, std::max(1, m_content->width() - 2 * kListMargin), slot.placed};
}

void ChatConversationView::drop(Slot &slot) {
    if (!slot.view)
        return;
    // Later: the row may be in one of its own handlers.
    slot.view->hide();
    slot.view->deleteLater();
    slot.view = nullptr;
}

int ChatConversationView::estimatedHeight(const chat::Message &message, int width) const {
    // The row's parts around its text: the avatar, the edit button or the busy indicator, the
    // space kept clear, the bubble's padding and the date line under it.
    const QFontMetrics metrics(font());
    const int textWidth = std::max(40, width - 2 * kAvatarSize - kKeepClear - 40);
    const int perLine = std::max(1, textWidth / std::max(1, metrics.averageCharWidth()));
    long long lines = 0;
    bool blank = true; // Markdown runs of blank lines show as one gap
    std::size_t from = 0;
    const std::string &text = message.content;
    while (from <= text.size()) {
        std::size_t to = text.find('\n', from);
        if (to == std::string::npos)
            to = text.size();
        const long long length = static_cast<long long>(to - from);
        if (length > 0) {
            lines += (length + perLine - 1) / perLine;
            blank = false;
        } else if (!blank) {
            ++lines;
            blank = true;
        }
        from = to + 1;
    }
    const bool bubble = !message.content.empty() || message.status == chat::Message::Status::failure;
    const long long height = (bubble ? 10 + std::max(1LL, lines) * metrics.lineSpacing() : kAvatarSize) + 20;
    return static_cast<int>(std::min<long long>(height, 1 << 24));
}

int ChatConversationView::heightOf(Slot &slot, int width) {
    if (slot.view) {
        int height = slot.view->hasHeightForWidth() ? slot.view->heightForWidth(width) : -1;
        if (height < 0)
            height = slot.view->sizeHint().height();
        slot.height = std::max(height, slot.view->minimumSizeHint().height());
        slot.heightWidth = width;
        return slot.height;
    }
    if (slot.heightWidth == width)
        return slot.height;
    if (slot.estimateWidth != width) {
        slot.estimate = estimatedHeight(slot.message, width);
        slot.estimateWidth = width;
    }
    return slot.estimate;
}

void ChatConversationView::arrange() {
    if (m_arranging) {
        m_arrangeAgain = true;
        return;
    }
    m_arranging = true;
    QScrollBar *bar = verticalScrollBar();
    m_bar->hold();
    // A few rounds: rows built in one round take their true heights in the next, and the scroll
    // bar that comes or goes changes the width.
    for (int round = 0; round < 4; ++round) {
        m_arrangeAgain = false;
        const int width = viewport()->width();
        const int inner = std::max(1, width - 2 * kListMargin);
        const int shown = std::max(1, viewport()->height());
        // What is at the top of the view stays there unless the list keeps to its end.
        const int value = bar->value();
        std::size_t anchor = m_slots.size();
        int anchorOffset = 0;
        for (std::size_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].top + m_slots[i].placed > value) {
                anchor = i;
                anchorOffset = value - m_slots[i].top;
                break;
            }
        int y = kListMargin;
        for (Slot &slot : m_slots) {
            slot.top = y;
            slot.placed = heightOf(slot, inner);
            y += slot.placed + kListSpacing;
        }
        const int total = m_slots.empty() ? 2 * kListMargin : y - kListSpacing + kListMargin;
        m_content->resize(width, std::max(total, shown));
        // The scroll bar takes the list's new height at once: a value kept from a taller list (rows
        // measured in a hidden view's small size before they took their true heights) would leave
        // the rows in view unbuilt and the list empty.
        bar->setRange(0, std::max(0, m_content->height() - shown));
        bar->setPageStep(shown);
        if (m_stickToEnd)
            bar->setValue(bar->maximum());
        else if (anchor < m_slots.size())
            bar->setValue(m_slots[anchor].top + anchorOffset);
        const int now = bar->value();
        // Built from half a view above to one below; dropped once two views away (a view of at
        // least 1,000 px: a view squeezed for a moment keeps its rows).
        const int reach = std::max(shown, 1000);
        const int nearTop = now - reach / 2, nearBottom = now + shown + reach;
        const int farTop = now - 2 * reach, farBottom = now + shown + 2 * reach;
        bool built = false;
        for (Slot &slot : m_slots) {
            const int top = slot.top, bottom = slot.top + slot.placed;
            if (!slot.view && bottom >= nearTop && top <= nearBottom) {
                slot.view = new ChatItemView(slot.message, m_store, m_links, m_content);
                ChatItemView *view = slot.view;
                connect(view, &ChatItemView::editPressed, this, &ChatConversationView::editPressed);
                // One selection in the list: a new one ends the others (and the rows far away that
                // held them are let go of once out of reach).
                connect(view, &ChatItemView::selectionStarted, this, [this, view] {
                    for (Slot &other : m_slots)
                        if (other.view && other.view != view)
                            other.view->bubble()->text()->clearSelection();
                });
                slot.view->setGeometry(kListMargin, top, inner, slot.placed);
                slot.view->show();
                built = true;
            } else if (slot.view && (bottom < farTop || top > farBottom) && !slot.view->holdsSelection()) {
                drop(slot);
            } else if (slot.view && slot.view->geometry() != QRect(kListMargin, top, inner, slot.placed)) {
                slot.view->setGeometry(kListMargin, top, inner, slot.placed);
            }
        }
        if (!built && !m_arrangeAgain)
            break;
    }
    m_arranging = false;
    m_bar->release();
    const QRect shown(0, bar->value(), m_content->width(), viewport()->height());
    for (Slot &slot : m_slots)
        if (slot.view)
            slot.view->setShown(shown.translated(-slot.view->pos()));
    // Still settling: once more at the next turn of the event loop.
    if (m_arrangeAgain)
        QCoreApplication::postEvent(m_content, new QEvent(QEvent::LayoutRequest));
}

bool ChatConversationView::eventFilter(QObject *watched, QEvent *event) {
    // A row's size wants to change (its text grew or was laid out anew).
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        arrange();
    if (watched == m_content && event->type() == QEvent::Paint)
        paintContent(static_cast<QPaintEvent *>(event));
    return QScrollArea::eventFilter(watched, event);
}

void ChatConversationView::resizeEvent(QResizeEvent *event) {
    QScrollArea::resizeEvent(event);
    // The watermark keeps to the middle of the view.
    m_content->update();
    arrange();
}

void ChatConversationView::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    if (dy == 0)
        return;
    // The watermark stays in the middle of the view: drawn anew where it was moved to and where it
    // belongs.
    // (Not where a page of text covers it: the page would be painted again for nothing.)
    const QRect mark = watermarkRect();
    QRegion marks = QRegion(mark) + mark.translated(0, dy);
    for (const Slot &slot : m_slots)
        if (slot.view && QRect(slot.view->geometry()).intersects(marks.boundingRect()))
            for (const ChatMarkdownPage *page : slot.view->bubble()->text()->pages())
                if (page->viewport()->testAttribute(Qt::WA_OpaquePaintEvent))
                    marks -= QRect(page->viewport()->mapTo(m_content, QPoint()), page->viewport()->size());
    if (!marks.isEmpty())
        m_content->update(marks);
    // Before the rows are placed: a list scrolled away from its end no longer keeps to it.
    if (!m_arranging)
        m_stickToEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    arrange();
}

bool ChatConversationView::caughtUp() const {
    return std::all_of(m_slots.begin(), m_slots.end(), [](const Slot &slot) {
        return !slot.view || slot.view->bubble()->text()->caughtUp();
    });
}

bool ChatConversationView::atEnd() const {
    return verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

void ChatConversationView::scrollToEnd() {
    // After the new rows are laid out.
    m_stickToEnd = true;
    QTimer::singleShot(0, this, [this] {
        arrange();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    });
}

void ChatConversationView::showEvent(QShowEvent *event) {
    QScrollArea::showEvent(event);
    arrange();
    if (!m_slots.empty())
        scrollToEnd();
}

void ChatConversationView::paintEvent(QPaintEvent *event) {
    // Only what the list's widget does not cover.
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    QScrollArea::paintEvent(event);
}

QRect ChatConversationView::watermarkRect() const {
    const QPoint middle = m_content->mapFrom(viewport(), viewport()->rect().center());
    return {middle.x() - 50, middle.y() - 50, 100, 100};
}

void ChatConversationView::paintContent(QPaintEvent *event) {
    QPainter painter(m_content);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    // The watermark: the assistant's image with the application's in its bottom trailing corner.
    QColor faint = Theme::primary();
    faint.setAlphaF(0.05);
    // Made once per colour: the conversation is painted at every frame of a streaming answer.
    if (faint != m_watermarkColor || m_watermark.isNull()) {
        m_watermarkColor = faint;
        m_watermark = tintedSymbol("chatgpt", 100, faint);
        m_watermarkBadge = tintedSymbol("menu_icon", 30, faint);
    }
    const QRect mark = watermarkRect();
    if (!mark.intersects(event->rect()))
        return;
    painter.drawPixmap(mark, m_watermark);
    painter.drawPixmap(QRect(mark.right() - 29, mark.bottom() - 29, 30, 30), m_watermarkBadge);
}

ChatView::ChatView(ChatStore store, ChatLinks links, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)), m_gap(kFrame), m_pace(kFrame) {
    setMinimumSize(480, 400);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_conversation = new ChatConversationView(m_store, std::move(links), this);
    layout->addWidget(m_conversation, 1);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette line = divider->palette();
    line.setColor(QPalette::WindowText, Theme::quaternary());
    divider->setPalette(line);
    layout->addWidget(divider);
    m_toolbar = new ChatToolbarView(
        m_store.scope<chattoolbar::State, chattoolbar::Action>(&chat::State::toolbar), this);
    layout->addWidget(m_toolbar);
    m_input = new ChatInputView(m_store, this);
    layout->addWidget(m_input);
    // The question to edit is in the input: typing goes there, after it.
    connect(m_conversation, &ChatConversationView::editPressed, m_input, &ChatInputView::focusAtEnd);
    m_frame = new QTimer(this);
    m_frame->setSingleShot(true);
    connect(m_frame, &QTimer::timeout, this, [this] { renderConversation(); });
    m_observation = m_store.observe([this] { stateChanged(); });
    render(m_store.state());
    renderConversation();
}

bool ChatView::renderPending() const {
    return m_frame->isActive() || !m_conversation->caughtUp();
}

void ChatView::stateChanged() {
    // An answer streams in thousands of pieces: the picker and the input are drawn only when what
    // they show changed.
    const chat::State &state = m_store.state();
    if (!m_drawn || state.toolbar != m_drawn->toolbar || state.editContent != m_drawn->editContent) {
        m_drawn = Drawn{state.toolbar, state.editContent};
        render(state);
    }
    if (m_frame->isActive())
        return;
    const qint64 since = m_sinceRender.isValid() ? m_sinceRender.elapsed() : m_gap;
    if (since >= m_gap)
        renderConversation();
    else
        m_frame->start(static_cast<int>(m_gap - since));
}

void ChatView::renderConversation() {
    m_frame->stop();
    // How far the list's end moved since the last drawing, as much as it would move in a frame.
    QScrollBar *bar = m_conversation->verticalScrollBar();
    const int end = bar->maximum();
    const bool following = m_conversation->atEnd();
    const qint64 since = m_sinceRender.isValid() ? std::max<qint64>(1, m_sinceRender.elapsed()) : 0;
    if (m_endBefore >= 0 && since > 0 && following) {
        const double perFrame = double(end - m_endBefore) * kFrame / double(since);
        const double halfView = m_conversation->viewport()->height() / 2.0;
        // (Back to every frame only once it slows well below that: near the limit it would change at
        // every drawing.)
        if (perFrame > halfView)
            m_pace = kFastFrame;
        else if (perFrame < halfView / 2)
            m_pace = kFrame;
    } else {
        m_pace = kFrame;
    }
    QElapsedTimer took;
    took.start();
    m_conversation->render(m_store.state().messages);
    // The rows' layouts place what they hold now, a level at each round (text, bubble, row, list),
    // rather than after the window painted: the frame is painted once, as it ends up.
    for (int level = 0; level < 6; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ++m_renders;
    // However long drawing takes, the rest of the time is left to everything else.
    m_gap = std::clamp(static_cast<int>(chat::pace::kDrawingShare * took.elapsed()), m_pace, kSlowestFrame);
    m_sinceRender.start();
    m_endBefore = end;
}

void ChatView::render(const chat::State &state) {
    // The picker sends its selection while it is drawn; the state that results is drawn after.
    if (m_rendering) {
        m_renderAgain = true;
        return;
    }
    m_rendering = true;
    do {
        m_renderAgain = false;
        m_toolbar->setVisible(state.toolbar.show != chattoolbar::Show::none);
        m_toolbar->render(state.toolbar);
        m_input->render(state);
    } while (m_renderAgain);
    m_rendering = false;
}

} // namespace tw::ui
