// The chat window's content: the conversation, the command and role picker while it is open, and
// the input. Shown in the chat window and in Home's detail area over the same store.
#pragma once

#include "features/chat/ChatFeature.h"
#include "store/Store.h"
#include "ui/chat/ChatMarkdownView.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFrame>
#include <QPixmap>
#include <QScrollArea>
#include <QWidget>

#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QTimer;
class QToolButton;

namespace tw::ui {

class ChatInputView;
class ChatListScrollBar;
class ChatToolbarView;
class IndicatorView;

using ChatStore = tw::Store<chat::State, chat::Action>;

// What a message's links may use; optional.
struct ChatLinks {
    ChatMarkdownView::LinkOpener openLink;
};

// The rounded fill behind a message's text: the accent colour at half strength for the user's
// messages, a faint fill for the others.
class ChatBubble : public QFrame {
    Q_OBJECT
public:
    ChatBubble(bool user, QWidget *parent = nullptr);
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

// One message: its avatar, its bubble (when it has text or failed), the edit button of the user's
// messages, the busy indicator of an answer in progress and the date line; a failed answer says in
// its bubble why it failed, at the row's full width.
class ChatItemView : public QWidget {
    Q_OBJECT
public:
    ChatItemView(chat::Message message, ChatStore store, const ChatLinks &links, QWidget *parent = nullptr);
    // Returns whether anything changed. `grownFrom`: the message is the one shown with text added
    // to its content's end, from there on (only that is taken).
    bool setMessage(const chat::Message &message, std::size_t grownFrom = std::string::npos);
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
    // What of the row its list shows (in the row's coordinates): the busy indicator turns (and
    // wakes the window at every step) only while it is within it.
    void setShown(const QRect &shown);
    // Whether its text holds a selection (or a press that may make one): the list keeps it then,
    // however far it scrolls away.
    bool holdsSelection() const;

signals:
    // Its edit button was pressed (the question is in the input now).
    void editPressed();
    // A selection began in its text.
    void selectionStarted();

private:
    void build();
    void refresh(std::size_t grownFrom = std::string::npos);
    void showIndicator();

    chat::Message m_message;
    ChatStore m_store;
    ChatLinks m_links;
    ChatBubble *m_bubble = nullptr;
    QToolButton *m_edit = nullptr;
    IndicatorView *m_indicator = nullptr;
    QLabel *m_date = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_avatar = nullptr;
    QHBoxLayout *m_row = nullptr;
    QRect m_shown{0, 0, 1 << 24, 1 << 24};
    std::optional<long long> m_dateShown;
};

// The scrolling list of messages over a faint watermark. A lazy list: only the rows in or near
// view have widgets; the others keep their message and a height (exact once their row was laid
// out at the list's width, estimated from their text before), so that the scroll bar is right.
// Keeps to the end of the conversation whenever its last message changes or a message is added;
// elsewhere, what is in view stays in place while rows above it settle their heights.
class ChatConversationView : public QScrollArea {
    Q_OBJECT
public:
    ChatConversationView(ChatStore store, ChatLinks links, QWidget *parent = nullptr);
    void render(const std::vector<chat::Message> &messages);
    // The row of each message, null where it is out of view and has no widgets.
    std::vector<ChatItemView *> rows() const;
    // Where each message lies in the list (in the list's widget), at its height known now.
    QRect rowRect(std::size_t index) const;
    bool atEnd() const;
    // Whether every message's text is rendered (a long one takes a few turns of the event loop).
    bool caughtUp() const;

signals:
    // The edit button of a user's message was pressed.
    void editPressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Slot {
        chat::Message message;
        ChatItemView *view = nullptr;
        int top = 0;
        int placed = 0; // the height it takes in the list now
        int height = 0;
        int heightWidth = -1; // the width `height` is exact at
        int estimate = 0;
        int estimateWidth = -1; // the width `estimate` was made for
    };
    // Places the rows, builds those near the view and drops those far from it.
    void arrange();
    int heightOf(Slot &slot, int width);
    int estimatedHeight(const chat::Message &message, int width) const;
    void drop(Slot &slot);
    void scrollToEnd();
    // Draws the background and the watermark of the list's widget.
    void paintContent(QPaintEvent *event);
    // Where the watermark is in the list's widget: the middle of the view.
    QRect watermarkRect() const;

    ChatStore m_store;
    ChatLinks m_links;
    ChatListScrollBar *m_bar;
    QWidget *m_content;
    std::vector<Slot> m_slots;
    bool m_arranging = false;
    bool m_arrangeAgain = false;
    bool m_stickToEnd = true;
    QPixmap m_watermark, m_watermarkBadge;
    QColor m_watermarkColor;
};

// Draws the conversation at most once per frame (chat::pace::kFrame), however fast it changes (an
// answer may stream in thousands of pieces a second); a change after a quiet frame is drawn at
// once, and a slow drawing spaces the next one out, so the window keeps answering input. The picker and the
// input follow the state at once.
class ChatView : public QWidget {
    Q_OBJECT
public:
    explicit ChatView(ChatStore store, ChatLinks links = {}, QWidget *parent = nullptr);
    // Opens at 560 by 556 points where the screen has the room; its minimum fits a screen of 800 by
    // 600 points, frame and all.
    QSize sizeHint() const override { return {560, 556}; }

    // Draws the picker and the input for `state`; the conversation follows at its frame.
    void render(const chat::State &state);
    // Whether a change of the conversation waits for its frame, or a message's text is still
    // being rendered.
    bool renderPending() const;
    // How often the conversation was drawn so far.
    int renders() const { return m_renders; }

    ChatConversationView *conversation() const { return m_conversation; }
    ChatToolbarView *toolbar() const { return m_toolbar; }
    ChatInputView *input() const { return m_input; }

private:
    void stateChanged();
    // Draws the conversation now.
    void renderConversation();

    ChatStore m_store;
    // What the picker and the input were drawn for last.
    struct Drawn {
        chattoolbar::State toolbar;
        std::string editContent;
    };
    std::optional<Drawn> m_drawn;
    ChatConversationView *m_conversation;
    ChatToolbarView *m_toolbar;
    ChatInputView *m_input;
    Subscription m_observation;
    QTimer *m_frame;
    QElapsedTimer m_sinceRender;
    // The pace of drawing (chat::pace::kFrame, kFastFrame): the time the next drawing waits after
    // the last one, and the shortest such time now.
    int m_gap;
    int m_pace;
    int m_endBefore = -1; // the list's end at the last drawing
    int m_renders = 0;
    bool m_rendering = false;
    bool m_renderAgain = false;
};

} // namespace tw::ui
