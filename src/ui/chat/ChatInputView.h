// The chat's input row: the question editor with its key hints while it is empty, and the Send
// button. While shown it handles the chat window's keys: Return asks or chooses from the open
// picker, ":" and "/" in an empty input open the picker.
#pragma once

#include "features/chat/ChatKeyHandling.h"
#include "store/Store.h"

#include <QAbstractButton>
#include <QFrame>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QKeyEvent;
class QTextEdit;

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

// One hint: key caps (symbols or texts), an arrow and "<title>.".
class ChatKeyShortcutView : public QWidget {
    Q_OBJECT
public:
    ChatKeyShortcutView(const std::vector<std::string> &iconKeys, const std::vector<std::string> &keys,
                        const std::string &title, QWidget *parent = nullptr);
    const std::string &title() const { return m_title; }

private:
    std::string m_title;
};

class ChatSendButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChatSendButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class ChatInputView : public QFrame {
    Q_OBJECT
public:
    using ChatStore = tw::Store<chat::State, chat::Action>;
    explicit ChatInputView(ChatStore store, QWidget *parent = nullptr);

    void render(const chat::State &state);
    // The editor takes the keyboard focus, its caret at the end of its text.
    void focusAtEnd();

    QTextEdit *editor() const { return m_editor; }
    QWidget *hints() const { return m_hints; }
    ChatSendButton *sendButton() const { return m_send; }
    bool editorFocused() const { return m_focused; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void ask();

    ChatStore m_store;
    QTextEdit *m_editor;
    QWidget *m_hints;
    ChatSendButton *m_send;
    bool m_focused = false;
};

} // namespace tw::ui
