#include "ui/chat/ChatConversationView.h"

#include "ui/common/Icons.h"
#include "ui/common/Theme.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyleOptionSlider>
#include <QTimer>

#include <algorithm>
#include <tuple>

namespace tw::ui {

namespace {

// Around the conversation's rows, and between them.
constexpr int kListMargin = 16;
constexpr int kListSpacing = 8;

// A layout and the layouts in it forget the sizes they worked out.
void forgetSizes(QLayout *layout) {
    layout->invalidate();
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout *inner = layout->itemAt(i)->layout())
            forgetSizes(inner);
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

ChatConversationView::ChatConversationView(ChatStore store, ChatViewDeps deps, QWidget *parent)
    : QScrollArea(parent), m_store(std::move(store)), m_deps(deps) {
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
    // Copy and Select All work wherever the focus is in the list (its scroll bar included, which
    // takes the focus when clicked); a message's own text handles them itself when it has it.
    auto *copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, [this] {
        if (ChatMarkdownView *text = selectionHolder())
            text->copy();
    });
    addAction(copy);
    auto *all = new QAction(this);
    all->setShortcut(QKeySequence::SelectAll);
    all->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(all, &QAction::triggered, this, [this] {
        if (ChatMarkdownView *text = selectAllTarget())
            text->selectAll();
    });
    addAction(all);
}

ChatMarkdownView *ChatConversationView::selectionHolder() const {
    for (const Slot &slot : m_slots)
        if (slot.view && slot.view->bubble()->text()->hasSelection())
            return slot.view->bubble()->text();
    return nullptr;
}

ChatMarkdownView *ChatConversationView::selectAllTarget() const {
    // The message the focus is in, else the one holding the selection, else the last one with text.
    const QWidget *focus = QApplication::focusWidget();
    for (const Slot &slot : m_slots)
        if (slot.view && focus && slot.view->isAncestorOf(focus))
            return slot.view->bubble()->text();
    if (ChatMarkdownView *holder = selectionHolder())
        return holder;
    for (auto slot = m_slots.rbegin(); slot != m_slots.rend(); ++slot)
        if (slot->view && !slot->message->content.empty())
            return slot->view->bubble()->text();
    return nullptr;
}

void ChatConversationView::render(const std::vector<chat::Message> &messages) {
    bool lastChanged = false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i < m_slots.size()) {
            Slot &slot = m_slots[i];
            const chat::Message &now = messages[i];
            chat::Message &shown = *slot.message;
            std::string &content = shown.content;
            // An answer streaming in grows at its end: only what was added is copied (the row and
            // its text share the list's copy). A text the store marks as only added to since the
            // list's copy was taken is not compared (a long answer would be, at every frame).
            const bool grownOnly = now.growth != 0 && now.growth == shown.growth && now.role == shown.role &&
                                   now.content.size() >= content.size();
            std::size_t grownFrom = std::string::npos;
            if (now.content.size() > content.size() && now.role == shown.role &&
                (grownOnly || std::string_view(now.content).starts_with(content))) {
                grownFrom = content.size();
                takeGrowth(shown, now, grownFrom);
            } else if (now.role == shown.role && now.content.size() == content.size() &&
                       (grownOnly || now.content == content)) {
                // The same text (an answer that ended): not copied again.
                const auto rest = [](const chat::Message &m) {
                    return std::tie(m.role, m.created, m.id, m.status, m.error, m.questionId, m.growth);
                };
                if (rest(shown) == rest(now))
                    continue;
                grownFrom = content.size();
                takeGrowth(shown, now, grownFrom);
            } else {
                shown = now;
                // Another text: counted from its start.
                slot.lines = {};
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
            m_slots.push_back(Slot{std::make_shared<chat::Message>(messages[i])});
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

int ChatConversationView::estimatedHeight(Slot &slot, int width) const {
    // The row's parts around its text: the avatar, the edit button or the busy indicator, the
    // space kept clear, the bubble's padding and the date line under it.
    const chat::Message &message = *slot.message;
    const QFontMetrics metrics(font());
    const int textWidth = std::max(40, width - 2 * ChatItemView::kAvatarSize - ChatItemView::kKeepClear - 40);
    const int perLine = std::max(1, textWidth / std::max(1, metrics.averageCharWidth()));
    const std::string &text = message.content;
    Slot::Lines &counted = slot.lines;
    if (counted.perLine != perLine || counted.searched > text.size())
        counted = Slot::Lines{perLine};
    // Markdown runs of blank lines show as one gap.
    auto addLine = [perLine](long long &lines, bool &blank, long long length) {
        if (length > 0) {
            lines += (length + perLine - 1) / perLine;
            blank = false;
        } else if (!blank) {
            ++lines;
            blank = true;
        }
    };
    for (std::size_t end; (end = text.find('\n', counted.searched)) != std::string::npos;) {
        addLine(counted.count, counted.blank, static_cast<long long>(end - counted.lastLine));
        counted.lastLine = counted.searched = end + 1;
    }
    counted.searched = text.size();
    long long lines = counted.count;
    bool blank = counted.blank;
    addLine(lines, blank, static_cast<long long>(text.size() - counted.lastLine));
    const bool bubble = !message.content.empty() || message.status == chat::Message::Status::failure;
    const long long height =
        (bubble ? 10 + std::max(1LL, lines) * metrics.lineSpacing() : ChatItemView::kAvatarSize) + 20;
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
        slot.estimate = estimatedHeight(slot, width);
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
                slot.view = new ChatItemView(slot.message, m_store, m_deps, m_content);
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

} // namespace tw::ui
