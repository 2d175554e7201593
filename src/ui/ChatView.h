// The chat window's content: the conversation, the command and role picker while it is open, and
// the input. Shown in the chat window and in Home's detail area over the same store.
#pragma once

#include "features/chat/ChatFeature.h"
#include "store/Store.h"
#include "ui/ChatMarkdownView.h"

#include <QFrame>
#include <QScrollArea>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QToolButton;

namespace tw::ui {

class ChatInputView;
class ChatToolbarView;
class IndicatorView;

using ChatStore = tw::Store<chat::State, chat::Action>;

// The services a message's Markdown may use; both optional.
struct ChatLinks {
    ChatMarkdownView::LinkOpener openLink;
    ChatMarkdownView::ImageLoader loadImage;
};

// The rounded fill behind a message's text: the accent colour at half strength for the user's
// messages, a faint fill for the others.
class ChatBubble : public QFrame {
    Q_OBJECT
public:
    ChatBubble(bool user, QWidget *parent = nullptr);
    ChatMarkdownView *text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_user;
    ChatMarkdownView *m_text;
};

// One message: its avatar, its bubble (only when it has text), the edit button of the user's
// messages, the busy indicator of an answer in progress, the date line and, for a failed answer,
// why it failed.
class ChatItemView : public QWidget {
    Q_OBJECT
public:
    ChatItemView(chat::Message message, ChatStore store, const ChatLinks &links, QWidget *parent = nullptr);
    void setMessage(const chat::Message &message);
    const chat::Message &message() const { return m_message; }

    ChatBubble *bubble() const { return m_bubble; }
    QToolButton *editButton() const { return m_edit; }
    IndicatorView *indicator() const { return m_indicator; }
    QLabel *dateLine() const { return m_date; }
    QLabel *errorLine() const { return m_error; }
    // The avatar's image name ("chatgpt" left of other roles, "person.crop.circle" right of the
    // user's).
    QLabel *avatar() const { return m_avatar; }

    // "2024-01-02 03:04:05 +0000" (UTC).
    static QString dateText(long long secondsSince1970);

private:
    void build();
    void refresh();

    chat::Message m_message;
    ChatStore m_store;
    ChatLinks m_links;
    ChatBubble *m_bubble = nullptr;
    QToolButton *m_edit = nullptr;
    IndicatorView *m_indicator = nullptr;
    QLabel *m_date = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_avatar = nullptr;
};

// The scrolling list of messages over a faint watermark. Keeps to the end of the conversation
// whenever its last message changes.
class ChatConversationView : public QScrollArea {
    Q_OBJECT
public:
    ChatConversationView(ChatStore store, ChatLinks links, QWidget *parent = nullptr);
    void render(const std::vector<chat::Message> &messages);
    const std::vector<ChatItemView *> &rows() const { return m_rows; }
    bool atEnd() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void scrollToEnd();

    ChatStore m_store;
    ChatLinks m_links;
    QWidget *m_content;
    std::vector<ChatItemView *> m_rows;
    std::optional<chat::Message> m_last;
    bool m_stickToEnd = true;
};

class ChatView : public QWidget {
    Q_OBJECT
public:
    explicit ChatView(ChatStore store, ChatLinks links = {}, QWidget *parent = nullptr);

    void render(const chat::State &state);

    ChatConversationView *conversation() const { return m_conversation; }
    ChatToolbarView *toolbar() const { return m_toolbar; }
    ChatInputView *input() const { return m_input; }

private:
    ChatStore m_store;
    ChatConversationView *m_conversation;
    ChatToolbarView *m_toolbar;
    ChatInputView *m_input;
    Subscription m_observation;
    std::optional<chat::State> m_shown;
    bool m_rendering = false;
    bool m_renderAgain = false;
};

} // namespace tw::ui
