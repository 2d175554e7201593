// Shows one chat message as Markdown in a light GitHub-like theme whose body text keeps the view's
// own font and colour and no background. As tall as its text at the width it is given, selectable,
// with links handed to the caller; nothing is fetched to show it (web images show as links). An
// answer still streaming in is added to block by block, in steps of about a frame's worth of work:
// what is shown is never laid out again, and a long open block at its end is shown as written and
// only added to. Code wraps inside its block (continued lines carry a mark) and takes its colours
// on the highlighter's thread once it comes into view.
#pragma once

#include "features/chat/ChatMarkdown.h"
#include "ui/chat/ChatCopyText.h"

#include <QPointer>
#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCursor>

class QAbstractScrollArea;
class QTextFrame;
class QTextTable;
class QTimer;

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw {
class Highlighter;
}

namespace tw::ui {

// One page of a message: a run of its blocks in a document of its own. (A rich-text document
// looks at every one of its parts whenever a table goes in, so one document per long answer would
// cost the answer's length at every table: a long answer is a column of pages.) Main thread.
class ChatMarkdownPage : public QTextBrowser {
    Q_OBJECT
public:
    ChatMarkdownPage(Highlighter &highlighter, bool dark, QWidget *parent = nullptr);

    // A finished code block in the document, with what it shows.
    struct CodeBlock {
        QPointer<QTextFrame> frame;
        std::string code;
        std::string language;
        bool asked = false;
        QString coloured; // its highlighted HTML once it took its colours (kept for a page put away)
    };
    // Appends HTML at the end, as laying out the whole would place it; raises `naturalWidth` to its
    // width without wrapping (while that is still of interest). The code tables in it take the
    // code and language of `code`, in order.
    void appendHTML(const QString &html, int &naturalWidth, std::vector<CodeBlock> code = {});
    // The open end: shown as the one step the document can undo, taken back before anything else.
    void showOpen(const QString &html, int &naturalWidth);
    void takeBackOpen();
    // A long open block shown as written and added to: `open` is the stream's open text, `code`
    // whether it is a fenced code block (shown from its second line on).
    void showProvisional(std::string_view open, bool code, std::size_t generation);
    bool provisional() const { return m_provisional.active; }
    bool provisionalCode() const { return m_provisional.active && m_provisional.code; }
    std::size_t provisionalGeneration() const { return m_provisional.generation; }
    void dropProvisional();
    // The block shown provisionally ended as `text` (from its start): it stays as written.
    void keepProvisional(const std::string &text);
    // Whether the stream was told to keep the provisional block as written.
    bool kept() const { return m_provisional.kept; }
    void setKept() { m_provisional.kept = true; }
    // The code block shown provisionally ended as `code`: it stays, completed. `afterShown`: `code`
    // is only what comes after the code shown, which the block was seen to start with.
    void adoptProvisional(const std::string &code, const std::string &language, bool afterShown = false);
    // Whether the code shown provisionally is the start of `code`, and how long it is.
    bool showsStartOf(std::string_view code) const;
    std::size_t codeShownSize() const { return m_provisional.codeShownSize; }
    // Shows [from, to) of its text selected (clamped to its text), or nothing. A page put away
    // shows it once it is built again.
    void showSelection(std::optional<std::pair<int, int>> range);
    // Its text as copied, from `from` to `to` (clamped); a page put away gives all of it.
    ChatCopyText::Run copied(int from = 0, int to = std::numeric_limits<int>::max()) const;
    int colouredCodeBlocks() const { return m_coloured; }
    // Whether it waits to see which code stays in view, to colour it.
    bool colourPending() const;
    // Tables (code blocks included) in the page.
    int tables() const;
    // Characters the document took in so far, however often.
    long long charactersTakenIn() const { return m_takenIn; }

    // An opaque colour: the page paints its background in it and nothing under it is painted
    // (scrolled, it is moved rather than painted again). Otherwise what is under it shows through.
    void setFill(const QColor &fill);

    // Whether its text is still laid out at a width it had before (it was out of view).
    bool widthPending() const { return m_widthPending; }
    // Lays its text out at its width now.
    void takeWidth();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int naturalWidth() const;
    // The width of its text without wrapping (as far as that is of interest).
    int naturalTextWidth() const;

    // Far out of view, a page built from finished HTML alone lets go of its document (what costs
    // memory) and keeps what it was built from, packed, and its height at its width; it is built
    // again as it comes near, a little at a time, as tall as it was meanwhile.
    bool canShelve() const;
    void shelve();
    bool shelved() const { return m_shelf.active; }
    // Being built again, part of its text back: it is finished wherever the list has gone meanwhile.
    bool partlyBuilt() const { return m_shelf.active && m_shelf.next > 0; }
    // Builds its text again for about `milliseconds` (one part at least); returns whether it is
    // whole again.
    bool unshelve(int milliseconds);

signals:
    // It put off laying out its text at a new width.
    void widthPutOff();

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    // Selected text looks the same whether or not the page has the focus.
    void keepSelectionColours();
    bool m_settingPalette = false;
    // Removes what the provisional block shows from the document.
    void removeProvisionalText();
    // Ends the provisional state, its text staying in the page.
    void settleProvisional();
    static constexpr std::uint64_t kNoCodeHash = 14695981039346656037ull; // FNV-1a's start
    // A long open block shown as written, added to as it grows.
    struct Provisional {
        bool active = false;
        std::size_t generation = 0;
        int from = 0;          // where the document ended before it
        std::size_t shown = 0; // bytes of the open text shown
        bool code = false;     // shown in a code block: the lines after the fence line
        // The code shown so far, without a line break still to come: its length and a hash of it
        // (what the finished block is compared with; a copy would be another answer's size).
        std::size_t codeShownSize = 0;
        std::uint64_t codeShownHash = kNoCodeHash;
        bool breakPending = false;
        int lineLength = 0;         // characters of the last block shown
        bool skipLineBreak = false; // a "\r" was shown: a "\n" after it is the same line end
        bool kept = false;          // stays as written when it ends
    };
    void addProvisionalText(std::string_view text);
    void askForColours(const QRect &exposed);
    // The part of the text in view, in the document's coordinates (empty: none).
    QRect inView() const;
    // Asks for the colours of the code that stayed in view since the wait for it began.
    void colourWhatStayedInView();
    void colour(QTextFrame *frame, const QString &html);
    // Draws the marks of continued code lines.
    void drawContinuations(QPainter &painter, const QRect &exposed);
    void sizeChanged();
    // A copy of the document laid out at `width`.
    std::unique_ptr<QTextDocument> layoutCopy(qreal width) const;
    QTextCursor end() const;
    // Lines of a code block shown as written.
    QTextBlockFormat codeLines() const;

    Highlighter &m_highlighter;
    bool m_dark;
    QColor m_fill;
    bool m_openShown = false; // the document's last step (to undo) added the open end
    int m_naturalFinished = 0;
    int m_naturalOpen = 0;
    mutable std::map<int, int> m_heights; // width -> height of the text laid out now
    Provisional m_provisional;
    std::vector<CodeBlock> m_codeBlocks;                     // in the document's order
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // highlighting is wanted while held
    int m_coloured = 0;
    long long m_takenIn = 0;
    QTimer *m_colourSoon = nullptr;
    QRect m_colourSeen;                    // in view when the wait for colours began
    std::unique_ptr<QTextDocument> m_part; // a finished part on its way in
    bool m_widthPending = false;

    // What the page was built from, in order, while it can be built again from it: the HTML of
    // each part and how many code blocks it brought.
    struct Part {
        QString html;
        std::size_t codeBlocks = 0;
    };
    std::vector<Part> m_parts;
    bool m_replayable = true; // nothing but finished HTML went in
    struct Shelf {
        bool active = false;
        QByteArray packed; // the parts' HTML, compressed
        std::vector<std::size_t> codeCounts;
        std::vector<CodeBlock> code;   // of all parts, in order
        std::vector<QString> unpacked; // while being built again
        std::size_t next = 0;          // parts built again so far
        std::size_t codeUsed = 0;
        int naturalFinished = 0;
        int width = 0;            // the width it was put away at
        int height = 0;           // its height there
        ChatCopyText::Run copied; // its text as copied (the text itself packed)
        QByteArray copiedText;
    };
    Shelf m_shelf;
};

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
    void setMarkdown(const std::string &markdown, bool complete = true,
                     std::size_t grownFrom = std::string::npos);
    // The text shown, blanks at both ends removed.
    std::string markdown() const;
    // Whether all of the text is rendered; a long text that came at once takes a few turns of the
    // event loop.
    bool caughtUp() const;
    // The background its pages paint (ChatMarkdownPage::setFill).
    void setFill(const QColor &fill);
    // A code block in the highlighter's light or dark code theme. Waits for the highlighter.
    static std::string highlightedCodeBlock(Highlighter &highlighter, const std::string &code,
                                            const std::string &language, bool dark);
    // A code block as it shows before its colours come: plain, on the code theme's background.
    static std::string plainCodeBlock(Highlighter &highlighter, const std::string &code, bool dark);
    // Code blocks of more lines stay plain.
    static constexpr int kMostHighlightedLines = 2000;
    // The theme's style sheet for a light or a dark window.
    static QString styleSheet(bool dark);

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
    ChatMarkdownPage *lastPage();
    // The widest of the pages' natural widths.
    int widestNatural() const;
    ChatMarkdownPage *addPage();
    std::string finishedCode(const std::string &code, const std::string &language);

    std::string m_text; // as given
    bool m_complete = true;
    std::unique_ptr<chat::MarkdownStream> m_stream;
    std::size_t m_fed = 0; // bytes of m_text handed to the stream
    bool m_streamFinished = false;
    bool m_paused = false;      // its window was closed: goes on when shown again
    QTimer *m_more = nullptr;   // catches up at the next turn of the event loop
    QTimer *m_widths = nullptr; // lays out pages that put off a new width, a few at a time
    Highlighter &m_highlighter;
    bool m_dark = false;
    QColor m_fill;
    std::vector<ChatMarkdownPage *> m_pages;
    long long m_takenInBefore = 0; // by pages dropped
    bool m_adopt = false;
    std::string m_adoptCode, m_adoptLanguage;
    bool m_adoptAfterShown = false; // m_adoptCode is what comes after the code shown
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
