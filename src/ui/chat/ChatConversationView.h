// The chat's conversation: a lazy, scrolling list of its messages.
#pragma once

#include "ui/chat/ChatItemView.h"
#include "ui/chat/ChatViewDeps.h"

#include <QColor>
#include <QPixmap>
#include <QScrollArea>

#include <memory>
#include <vector>

namespace tw::ui {

class ChatListScrollBar;

// The scrolling list of messages over a faint watermark. A lazy list: only the rows in or near
// view have widgets; the others keep their message and a height (exact once their row was laid
// out at the list's width, estimated from their text before), so that the scroll bar is right.
// Keeps to the end of the conversation whenever its last message changes or a message is added;
// elsewhere, what is in view stays in place while rows above it settle their heights.
class ChatConversationView : public QScrollArea {
    Q_OBJECT
public:
    ChatConversationView(ChatStore store, ChatViewDeps deps, QWidget *parent = nullptr);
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
        // Shared with its row (a long answer's text is held once by the list).
        std::shared_ptr<chat::Message> message;
        ChatItemView *view = nullptr;
        int top = 0;
        int placed = 0; // the height it takes in the list now
        int height = 0;
        int heightWidth = -1; // the width `height` is exact at
        int estimate = 0;
        int estimateWidth = -1; // the width `estimate` was made for
        // Its text's lines at so many characters a line, counted as far as its last line break: a
        // text that grows is counted on from there, not from its start.
        struct Lines {
            int perLine = 0;
            std::size_t lastLine = 0; // where the last line, not ended yet, starts
            std::size_t searched = 0; // bytes looked through for line breaks
            long long count = 0;      // of the lines before the last
            bool blank = true;        // the line before the last was blank
        } lines;
    };
    // The text that holds a selection, if any.
    ChatMarkdownView *selectionHolder() const;
    // What Select All selects when the focus is not in a message's text.
    ChatMarkdownView *selectAllTarget() const;
    // Places the rows, builds those near the view and drops those far from it.
    void arrange();
    int heightOf(Slot &slot, int width);
    int estimatedHeight(Slot &slot, int width) const;
    void drop(Slot &slot);
    void scrollToEnd();
    // Draws the background and the watermark of the list's widget.
    void paintContent(QPaintEvent *event);
    // Where the watermark is in the list's widget: the middle of the view.
    QRect watermarkRect() const;

    ChatStore m_store;
    ChatViewDeps m_deps;
    ChatListScrollBar *m_bar;
    QWidget *m_content;
    std::vector<Slot> m_slots;
    bool m_arranging = false;
    bool m_arrangeAgain = false;
    bool m_stickToEnd = true;
    QPixmap m_watermark, m_watermarkBadge;
    QColor m_watermarkColor;
};

} // namespace tw::ui
