// Shows one chat message as Markdown in a light GitHub-like theme whose body text keeps the view's
// own font and colour and no background. As tall as its text at the width it is given, selectable,
// with its links' clicks reported; nothing is fetched to show it (web images show as links). An
// answer still streaming in is added to block by block, in steps of a rendering step's work
// (chat::pace::kRenderStep): what is shown is never laid out again, and a long open block at its
// end is shown as written and only added to. Code wraps inside its block (continued lines carry a
// mark) and takes its colours on the highlighter's thread once it stays in view.
#pragma once

#include "features/chat/ChatMarkdown.h"
#include "ui/chat/ChatCopyText.h"
#include "ui/chat/ChatMarkdownPage.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAbstractScrollArea;
class QLabel;
class QTimer;

namespace tw {
class Highlighter;
}

namespace tw::ui {

// A whole message: the stream of its Markdown rendered into a column of pages.
class ChatMarkdownView : public QWidget {
    Q_OBJECT
public:
    // Its code is coloured by `highlighter`.
    explicit ChatMarkdownView(Highlighter &highlighter, QWidget *parent = nullptr);
    ~ChatMarkdownView() override;

    // Shows `markdown` with blanks and line breaks at both ends removed. While `complete` is false
    // the text is an answer still growing: when the next text extends it, only the new end is
    // rendered. `grownFrom`: the caller knows `markdown` to be the text given last with more added
    // from there on (it is not compared again). Main thread.
    // A text over chat::kMostShownBytes shows its front only (as if complete: its open blocks
    // end there), with a note of how much is not shown under it (restNote()).
    void setMarkdown(const std::string &markdown, bool complete = true,
                     std::size_t grownFrom = std::string::npos);
    // The same for a text it shares with its owner (a message of the conversation), who changes it
    // only by calling this again right after: of a text longer than is shown, nothing is copied past
    // what is shown (a copy of all of it reads the rest from the shared text).
    void setMarkdown(std::shared_ptr<const std::string> markdown, bool complete = true,
                     std::size_t grownFrom = std::string::npos);
    // The note under a text shown in part; empty when all of it is shown.
    QString restNote() const;
    // The text shown, blanks at both ends removed.
    std::string markdown() const;
    // Whether all of the text is rendered; a long text that came at once takes a few turns of the
    // event loop.
    bool caughtUp() const;
    // The background its pages paint (ChatMarkdownPage::setFill).
    void setFill(const QColor &fill);

    const std::vector<ChatMarkdownPage *> &pages() const { return m_pages; }
    // The pages' text, one after the other.
    QString toPlainText() const;

    // One selection over all of its pages: a drag from one page to another selects what lies
    // between (the list scrolls while the pointer is held at its edges, and the wheel moves it), a
    // click with Shift held extends it, a double click selects a word; Select All and Copy (keys or
    // context menu) in any of its pages take the whole message, however many pages are put away.
    bool hasSelection() const;
    void selectAll();
    void clearSelection();
    // The selection as copied (ChatCopyText).
    QString selectedText();
    // Puts the selection on the clipboard.
    void copy();
    // Whether a press of the mouse's button in it is held (a drag may be going on).
    bool pressed() const { return m_drag.pressed; }
    // How many code blocks took their colours so far.
    int colouredCodeBlocks() const;
    // Characters the pages took in so far, however often (work done, for tests).
    long long charactersTakenIn() const;
    // Bytes of text it holds a copy of (for tests).
    std::size_t textHeld() const { return m_text.capacity(); }

signals:
    // A link of the text was clicked (any link: whether it opens is the chat's to decide).
    void anchorClicked(const QUrl &url);
    // A new selection began in it (the others in its list may let go of theirs).
    void selectionStarted();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Starts over from m_text.
    void restart();
    void takeWidths();
    // Renders what of m_text is not rendered yet, within a time budget.
    void catchUp();
    // Adds what the stream finished to the last page (or a new one).
    void appendFinished();
    void showOpen();
    // Takes the open end shown back from the last page, before anything else changes there.
    void takeBackOpen();
    ChatMarkdownPage *lastPage();
    // The widest of the pages' natural widths.
    int widestNatural() const;
    ChatMarkdownPage *addPage();
    std::string finishedCode(const std::string &code, const std::string &language);

    std::string m_text;                         // as given (its front, when longer than can be shown)
    bool m_cut = false;                         // m_text is the front of a longer text
    std::shared_ptr<const std::string> m_whole; // when cut: all of the text, for a copy
    QLabel *m_rest = nullptr;                   // the note of what is not shown
    void showRest(std::size_t shown, std::size_t size);
    bool m_complete = true;
    std::unique_ptr<chat::MarkdownStream> m_stream;
    std::size_t m_fed = 0; // bytes of m_text handed to the stream
    bool m_streamFinished = false;
    bool m_paused = false;             // its window was closed: goes on when shown again
    bool m_shownAgainForLinks = false; // shown anew once its links' definitions were all known
    QTimer *m_more = nullptr;          // catches up at the next turn of the event loop
    QTimer *m_widths = nullptr;        // lays out pages that put off a new width, a few at a time
    Highlighter &m_highlighter;
    bool m_dark = false;
    QColor m_fill;
    std::vector<ChatMarkdownPage *> m_pages;
    long long m_takenInBefore = 0; // by pages dropped
    bool m_adopt = false;
    std::string m_adoptCode, m_adoptLanguage;
    bool m_adoptAfterShown = false; // m_adoptCode is what comes after the code shown
    bool m_adoptAsFinished = false; // the block ended short: it went in with the finished ones
    std::vector<ChatMarkdownPage::CodeBlock> m_codeToRegister; // rendered, not yet in a page

    // Puts pages far out of view away and builds those near it again, a step at a time.
    void tendShelves();
    QTimer *m_shelves = nullptr;
    QPointer<QObject> m_followedScroll; // the scroll bar whose moves are followed

    // A place in the text: a page and a position in it (kPageEnd: its end).
    struct Place {
        int page = 0;
        int position = 0;
        auto operator<=>(const Place &) const = default;
    };
    static constexpr int kPageEnd = std::numeric_limits<int>::max();
    // The place at a point of the screen: before its first page its start, past its last its end.
    Place placeAt(const QPointF &global);
    // What of page `index` is selected.
    std::optional<std::pair<int, int>> selectedRange(std::size_t index) const;
    // Shows the selection in every page built.
    void showSelection();
    void startSelection(Place anchor, Place focus);
    // Whether the selection ends at the end of the text (it then grows with it).
    bool selectionReachesEnd() const;
    // Whether page `index` holds an end of the selection (it is then kept built).
    bool holdsSelectionEnd(std::size_t index) const;
    QAbstractScrollArea *scrollArea() const;
    bool pageEvent(ChatMarkdownPage *page, QEvent *event);
    // While a drag is held at the list's edges: scrolls, and the selection follows.
    void scrollWhileDragging();
    void showContextMenu(ChatMarkdownPage *page, const QPoint &local, const QPoint &global);
    std::optional<Place> m_anchor, m_focus; // the selection, when there is one
    bool m_all = false;                     // all of it, however it grows
    bool m_showingSelection = false;
    struct Drag {
        bool pressed = false;
        bool moved = false;
        QPointF pressedAt, at; // on the screen
        QString link;          // pressed on
    };
    Drag m_drag;
    void endDrag();
    // Application-wide while a press is held: the wheel over the window scrolls the list.
    bool wheelWhileDragging(QObject *watched, QEvent *event);
    QObject *m_wheelWhileDragging = nullptr;
    QTimer *m_dragScroll = nullptr;
    std::optional<quint64> m_doubleClicked; // when (a third click soon after selects its line)
};

} // namespace tw::ui
