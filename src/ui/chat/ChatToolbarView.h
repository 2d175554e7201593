// The pop-up list above the chat's input that offers the ":"-commands or the "/"-roles while the
// picker is open. It highlights the state's selected entry, sends where the arrow keys and the
// pointer move it, and sends the entry clicked.
#pragma once

#include "ui/chat/ChatToolbarMenuView.h"

#include <QWidget>

namespace tw::ui {

class ChatToolbarView : public QWidget {
    Q_OBJECT
public:
    explicit ChatToolbarView(ChatToolbarStore store, QWidget *parent = nullptr);
    void render(const chattoolbar::State &state);
    // The open list; null while nothing is offered.
    ChatToolbarMenuView *menu() const { return m_menu; }

private:
    ChatToolbarStore m_store;
    ChatToolbarMenuView *m_menu = nullptr;
};

} // namespace tw::ui
