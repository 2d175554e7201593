// The rounded fill behind a message's text in the chat's conversation.
#pragma once

#include "ui/chat/ChatMarkdownView.h"
#include "ui/chat/ChatViewDeps.h"

#include <QColor>
#include <QFrame>

class QLabel;

namespace tw::ui {

// The rounded fill behind a message's text: the accent colour at half strength for the user's
// messages, a faint fill for the others.
class ChatBubble : public QFrame {
    Q_OBJECT
public:
    ChatBubble(bool user, const ChatViewDeps &deps, QWidget *parent = nullptr);
    ChatMarkdownView *text() const { return m_text; }
    // Why the message failed; hidden unless it did.
    QLabel *error() const { return m_error; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Its fill, made opaque over the background where that is opaque.
    QColor fill();
    bool m_user;
    QColor m_under, m_translucent, m_opaque; // its fill over the background, made opaque
    ChatMarkdownView *m_text;
    QLabel *m_error;
};

} // namespace tw::ui
