// The chat window's keys: each press of the window's keys, as the chat's key handling reads it,
// handed to a view's handler before the focused control sees it.
#pragma once

#include "features/chat/ChatKeyHandling.h"

#include <QObject>

#include <functional>

class QKeyEvent;
class QWidget;

namespace tw::ui {

// The positional key of a key press (X key codes of a PC keyboard when the event carries one, else
// the key Qt reports) and whether Shift was held. ":" counts as Shift and the semicolon key.
chat::keys::KeyDown chatKeyDown(const QKeyEvent &event);
// Hands the key presses of its owner's window to `handler` while the owner is shown (the owner's
// own show and hide, not the window system's), each press once, before the focused control sees it;
// the handler says whether the press stops there. Keys of other windows are left alone. Main thread.
class ChatKeyMonitor : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<bool(chat::keys::KeyDown key)>;
    ChatKeyMonitor(QWidget *owner, Handler handler);
    ~ChatKeyMonitor() override;
    bool active() const { return m_active; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setActive(bool on);
    QWidget *m_owner;
    Handler m_handler;
    bool m_active = false;
};

} // namespace tw::ui
