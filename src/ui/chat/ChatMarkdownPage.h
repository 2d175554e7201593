// One page of a chat message: a run of its blocks in a rich-text document of its own. (A rich-text
// document looks at every one of its parts whenever a table goes in, so one document per long
// answer would cost the answer's length at every table: a long answer is a column of pages.) The
// page shows what it is given and is as tall as its text at the width it has; its parts do the
// rest: ChatPartAppender adds the finished parts, ChatProvisionalBlock shows a long open block as
// written, ChatCodeColours colours the code that stays in view, ChatPageShelf keeps the page's
// making while it lets go of its document far out of view. Main thread.
#pragma once

#include "ui/chat/ChatCodeColours.h"
#include "ui/chat/ChatCodeTheme.h"
#include "ui/chat/ChatCopyText.h"
#include "ui/chat/ChatPageShelf.h"
#include "ui/chat/ChatPartAppender.h"
#include "ui/chat/ChatProvisionalBlock.h"

#include <QRect>
#include <QTextBrowser>
#include <QTextCursor>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QTimer;

namespace tw::ui {

class ChatMarkdownPage : public QTextBrowser {
    Q_OBJECT
public:
    ChatMarkdownPage(ChatCodeTheme theme, QWidget *parent = nullptr);

    // A finished code block in the page: its code and language, and its colours once it took them.
    using CodeBlock = ChatCodeColours::Block;
    // Appends finished HTML at the end, as laying out the whole would place it; raises
    // `naturalWidth` to its width without wrapping (while that is still of interest). The code
    // tables in it take the code and language of `code`, in order.
    void appendHTML(const QString &html, int &naturalWidth, std::vector<CodeBlock> code = {});
    // The open end: shown as the one step the document can undo, taken back before anything else.
    void showOpen(const QString &html, int &naturalWidth);
    void takeBackOpen();
    // Whether it shows an open end, and the HTML it was shown from.
    bool openShown() const { return m_openShown; }
    const std::string &openShownFrom() const { return m_openShownFrom; }
    void setOpenShownFrom(std::string html) { m_openShownFrom = std::move(html); }

    // A long open block shown as written and added to (ChatProvisionalBlock): `open` is the
    // stream's open text, `code` whether it is a fenced code block.
    void showProvisional(std::string_view open, bool code, std::size_t generation);
    bool provisional() const { return m_provisional.active(); }
    bool provisionalCode() const { return m_provisional.code(); }
    std::size_t provisionalGeneration() const { return m_provisional.generation(); }
    void dropProvisional();
    // The block shown provisionally ended as `text` (from its start): it stays as written.
    void keepProvisional(const std::string &text);
    // Whether the stream was told to keep the provisional block as written.
    bool kept() const { return m_provisional.kept(); }
    void setKept() { m_provisional.setKept(); }
    // The code block shown provisionally ended as `code`: a short one is shown again as a finished
    // block (that takes colours), a long one stays plain as shown, completed. `afterShown`: `code`
    // is only what comes after the code shown, which the block was seen to start with.
    void adoptProvisional(const std::string &code, const std::string &language, bool afterShown = false);
    // Whether the code shown provisionally is the start of `code`, and how long it is.
    bool showsStartOf(std::string_view code) const { return m_provisional.showsStartOf(code); }
    std::size_t codeShownSize() const { return m_provisional.codeShownSize(); }

    // Shows [from, to) of its text selected (clamped to its text), or nothing. A page put away
    // shows it once it is built again.
    void showSelection(std::optional<std::pair<int, int>> range);
    // Its text as copied, from `from` to `to` (clamped); a page put away gives all of it.
    ChatCopyText::Run copied(int from = 0, int to = std::numeric_limits<int>::max()) const;

    int colouredCodeBlocks() const { return m_colours.coloured(); }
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
    // memory) and keeps what it was built from (ChatPageShelf) and its height at its width; it is
    // built again as it comes near, a little at a time, as tall as it was meanwhile.
    bool canShelve() const;
    void shelve();
    bool shelved() const { return m_shelf.active(); }
    // Being built again, part of its text back: it is finished wherever the list has gone meanwhile.
    bool partlyBuilt() const { return m_shelf.partlyTaken(); }
    // Builds its text again for about `milliseconds` (one part at least); returns whether it is
    // whole again.
    bool unshelve(int milliseconds);

    // The style sheet of the answers' Markdown for a light or a dark window.
    static QString styleSheet(bool dark);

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
    // The provisional block's text stays in the page, which can no longer be built again from
    // finished HTML.
    void settleProvisional();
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
    // The width past which a text is as wide as it can be shown: the screen's.
    int wideEnough() const;

    ChatCodeTheme m_theme;
    ChatPartAppender m_appender;
    ChatProvisionalBlock m_provisional;
    ChatCodeColours m_colours;
    ChatPageShelf m_shelf;
    QColor m_fill;
    bool m_settingPalette = false;
    bool m_openShown = false; // the document's last step (to undo) added the open end
    std::string m_openShownFrom;
    int m_naturalFinished = 0;
    int m_naturalOpen = 0;
    mutable std::map<int, int> m_heights; // width -> height of the text laid out now
    long long m_takenIn = 0;
    QTimer *m_colourSoon = nullptr;
    QRect m_colourSeen; // in view when the wait for colours began
    bool m_widthPending = false;
    // What the page was built from, in order, while it can be built again from it.
    std::vector<ChatPageShelf::Part> m_parts;
    bool m_replayable = true; // nothing but finished HTML went in
};

} // namespace tw::ui
