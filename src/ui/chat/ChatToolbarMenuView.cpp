#include "ui/chat/ChatToolbarMenuView.h"

#include "features/chat/ChatKeyHandling.h"
#include "ui/chat/ChatKeyMonitor.h"
#include "ui/common/Theme.h"

#include <QCursor>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tw::ui {

namespace bar = chattoolbar;

namespace {

constexpr int kMaxRoleListHeight = 260;

// The entries of the list being offered, with what a click sends.
struct Entry {
    std::string id;
    std::string description;
    bar::Action action;
};

std::vector<Entry> entries(const bar::State &state) {
    std::vector<Entry> out;
    if (state.show == bar::Show::command)
        for (auto c : state.commands)
            out.push_back({bar::commandId(c), bar::commandDescription(c), bar::act::Command{c}});
    else if (state.show == bar::Show::role)
        for (const auto &r : state.roles)
            out.push_back({r.id, r.description, bar::act::Role{r}});
    return out;
}

} // namespace

ChatToolbarMenuView::ChatToolbarMenuView(ChatToolbarStore store, const bar::State &state, QWidget *parent)
    : QFrame(parent), m_store(std::move(store)), m_kind(state.show), m_pointer(QCursor::pos()) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    auto *content = new QWidget;
    m_list = new QVBoxLayout(content);
    if (state.show == bar::Show::role) {
        m_list->setContentsMargins(10, 10, 10, 10);
        m_scroll = new QScrollArea(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setWidget(content);
        // The rounded outline drawn behind shows through.
        content->setAutoFillBackground(false);
        m_scroll->viewport()->setAutoFillBackground(false);
        m_scroll->viewport()->installEventFilter(this);
        outer->addWidget(m_scroll);
    } else {
        m_list->setContentsMargins(8, 8, 8, 8);
        outer->addWidget(content);
    }
    fill(state);
    // (The state opens the list on its opening entry: what Return chooses is what is highlighted.)
    highlight(state.selectedId, true);
    new ChatKeyMonitor(this, [this](chat::keys::KeyDown key) {
        if (auto moved = chat::keys::pickerKey(m_store.state(), m_selectedId, key.keyCode))
            choose(*moved, true);
        // The arrows also reach the input, whose caret moves as usual.
        return false;
    });
}

void ChatToolbarMenuView::fill(const bar::State &state) {
    m_shown = state;
    // An entry may be the one whose click or hover got us here: it goes once its event is over.
    for (auto *item : m_items) {
        m_list->removeWidget(item);
        item->hide();
        item->deleteLater();
    }
    m_items.clear();
    for (auto &entry : entries(state)) {
        auto *item = new ChatToolbarMenuItemView(
            entry.id, entry.description, [this, action = entry.action] { m_store.send(action); },
            [this, id = entry.id](bool on, QPoint global) {
                if (!on)
                    return true;
                // When the keys scroll the list, entries pass under a pointer that did not move:
                // they are not the user's choice.
                if (global == m_pointer)
                    return false;
                m_pointer = global;
                choose(id, false);
                return true;
            });
        m_list->addWidget(item);
        m_items.push_back(item);
    }
    fitHeight();
}

void ChatToolbarMenuView::fitHeight() {
    if (!m_scroll)
        return;
    // As tall as the entries at the list's width (descriptions wrap), up to a limit past which it
    // scrolls.
    QWidget *content = m_scroll->widget();
    const int width = m_scroll->viewport()->width();
    const int wanted = width > 0 && content->layout()->hasHeightForWidth()
                           ? content->layout()->totalHeightForWidth(width)
                           : content->layout()->sizeHint().height();
    const int height = std::min(wanted, kMaxRoleListHeight);
    if (m_scroll->height() != height)
        m_scroll->setFixedHeight(height);
}

bool ChatToolbarMenuView::eventFilter(QObject *watched, QEvent *event) {
    if (m_scroll && watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        fitHeight();
        scrollToSelected();
    }
    return QFrame::eventFilter(watched, event);
}

void ChatToolbarMenuView::scrollToSelected() {
    if (!m_scroll)
        return;
    for (auto *item : m_items)
        if (item->id() == m_selectedId) {
            m_scroll->widget()->layout()->activate();
            m_scroll->ensureWidgetVisible(item, 0, 0);
        }
}

bool ChatToolbarMenuView::selectedInView() const {
    for (auto *item : m_items) {
        if (item->id() != m_selectedId)
            continue;
        if (!m_scroll)
            return item->isVisible();
        const QRect shown = m_scroll->viewport()->rect();
        const QRect at(item->mapTo(m_scroll->viewport(), QPoint(0, 0)), item->size());
        return shown.contains(at);
    }
    return false;
}

void ChatToolbarMenuView::render(const bar::State &state) {
    const bool refilled =
        state.commands != m_shown.commands || state.roles != m_shown.roles || state.show != m_shown.show;
    if (refilled)
        fill(state);
    if (refilled || state.selectedId != m_selectedId)
        highlight(state.selectedId, refilled || m_scrollToChoice);
    m_scrollToChoice = true;
}

void ChatToolbarMenuView::highlight(const std::string &id, bool scroll) {
    m_selectedId = id;
    for (auto *item : m_items)
        item->setSelected(item->id() == id);
    if (scroll) {
        scrollToSelected();
        // A list just made is laid out only once it is shown.
        QTimer::singleShot(0, this, [this] { scrollToSelected(); });
    }
}

void ChatToolbarMenuView::choose(const std::string &id, bool scroll) {
    m_scrollToChoice = scroll;
    m_store.send(bar::act::Select{id});
    m_scrollToChoice = true;
}

void ChatToolbarMenuView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, palette().color(QPalette::Window));
    painter.setPen(QPen(Theme::secondary(), 1));
    painter.drawPath(path);
}

bool ChatToolbarMenuView::offers(const bar::State &state) {
    return !entries(state).empty();
}

} // namespace tw::ui
