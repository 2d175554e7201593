// One message of the chat's conversation: its avatar, its bubble, its controls and its date line.
#pragma once

#include "ui/chat/ChatBubble.h"
#include "ui/chat/ChatViewDeps.h"

#include <QRect>
#include <QWidget>

#include <memory>

#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace tw::ui {

class IndicatorView;

// `into` becomes `grown`, a message whose text is that of `into` with more after `grownFrom`: only
// the text added is copied.
void takeGrowth(chat::Message &into, const chat::Message &grown, std::size_t grownFrom);

// One message: its avatar, its bubble (when it has text or failed), the edit button of the user's
// messages, the busy indicator of an answer in progress and the date line; a failed answer says in
// its bubble why it failed, at the row's full width.
class ChatItemView : public QWidget {
    Q_OBJECT
public:
    ChatItemView(chat::Message message, ChatStore store, const ChatViewDeps &deps, QWidget *parent = nullptr);
    // Shows `message`, which it shares with its list (its text is held once, however long): the
    // list changes it only by calling setMessage right after.
    ChatItemView(std::shared_ptr<const chat::Message> message, ChatStore store, const ChatViewDeps &deps,
                 QWidget *parent = nullptr);
    // Returns whether anything changed (the message it shares was changed: always). `grownFrom`: the
    // message is the one shown with text added to its content's end, from there on (only that is
    // rendered).
    bool setMessage(std::shared_ptr<const chat::Message> message, std::size_t grownFrom = std::string::npos);
    const chat::Message &message() const { return *m_message; }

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

    // Its avatar's size, and the room it keeps clear on the side away from its avatar.
    static constexpr int kAvatarSize = 20;
    static constexpr int kKeepClear = 80;

signals:
    // Its edit button was pressed (the question is in the input now).
    void editPressed();
    // A selection began in its text.
    void selectionStarted();

private:
    void build();
    void refresh(std::size_t grownFrom = std::string::npos);
    void showIndicator();

    std::shared_ptr<const chat::Message> m_message;
    chat::Message::Role m_role; // the role it was built for
    ChatStore m_store;
    ChatViewDeps m_deps;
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

} // namespace tw::ui
