// The chat's input row: the question editor with its key hints while it is empty, and the Send
// button. While shown it handles the chat window's keys: Return asks or chooses from the open
// picker, ":" and "/" in an empty input open the picker.
#pragma once

#include "ui/chat/ChatSendButton.h"
#include "ui/chat/ChatViewDeps.h"

#include <QFrame>

namespace tw::ui {

class TextView;

class ChatInputView : public QFrame {
    Q_OBJECT
public:
    explicit ChatInputView(ChatStore store, QWidget *parent = nullptr);

    void render(const chat::State &state);
    // The editor takes the keyboard focus, its caret at the end of its text.
    void focusAtEnd();

    TextView *editor() const { return m_editor; }
    QWidget *hints() const { return m_hints; }
    ChatSendButton *sendButton() const { return m_send; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void ask();

    ChatStore m_store;
    TextView *m_editor;
    QWidget *m_hints;
    ChatSendButton *m_send;
    bool m_focused = false;
};

} // namespace tw::ui
