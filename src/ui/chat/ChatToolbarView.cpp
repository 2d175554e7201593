/*
 * Keeps at most one list under the toolbar: it is dropped when nothing is offered or the kind
 * changes, made afresh for a new kind, and otherwise updated in place.
 */
#include "ui/chat/ChatToolbarView.h"

#include <QVBoxLayout>

namespace tw::ui {

namespace bar = chattoolbar;

ChatToolbarView::ChatToolbarView(ChatToolbarStore store, QWidget *parent)
    : QWidget(parent), m_store(std::move(store)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 5, 16, 0);
    layout->setAlignment(Qt::AlignBottom);
}

void ChatToolbarView::render(const bar::State &state) {
    if (m_menu && (!ChatToolbarMenuView::offers(state) || m_menu->kind() != state.show)) {
        // It may be closing from inside one of its entries' clicks.
        m_menu->hide();
        m_menu->deleteLater();
        m_menu = nullptr;
    }
    if (!ChatToolbarMenuView::offers(state))
        return;
    if (!m_menu) {
        m_menu = new ChatToolbarMenuView(m_store, state, this);
        layout()->addWidget(m_menu);
        // A fresh list already shows the state it was made from, so it skips render; under a
        // hidden toolbar it appears when the toolbar is shown.
        if (isVisible())
            m_menu->show();
        return;
    }
    m_menu->render(state);
}

} // namespace tw::ui
