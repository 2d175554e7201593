// The chat window's content: the conversation, the command and role picker while it is open, and
// the input. Shown in the chat window and in Home's detail area over the same store.
#pragma once

#include "ui/chat/ChatConversationView.h"
#include "ui/chat/ChatViewDeps.h"

#include <QElapsedTimer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

class QTimer;

namespace tw::ui {

class ChatInputView;
class ChatToolbarView;

// Draws the conversation at most once per frame (chat::pace::kFrame), however fast it changes (an
// answer may stream in thousands of pieces a second); a change after a quiet frame is drawn at
// once, and a slow drawing spaces the next one out, so the window keeps answering input. The
// picker and the input follow the state at once.
class ChatView : public QWidget {
    Q_OBJECT
public:
    ChatView(ChatStore store, ChatViewDeps deps, QWidget *parent = nullptr);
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
        std::uint64_t editRevision;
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
};

} // namespace tw::ui
