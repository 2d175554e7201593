// Shows one chat message as Markdown in a light GitHub-like theme whose body text keeps the view's
// own font and colour and no background. As tall as its text at the width it is given, selectable,
// with links handed to the caller; nothing is fetched to show it (web images show as links). An
// answer still streaming in is added to block by block: what is shown is never laid out again, only
// the open block at its end.
#pragma once

#include "features/chat/ChatMarkdown.h"

#include <QTextBrowser>

class QTimer;

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tw::ui {

class ChatMarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    // Opens a clicked link (http, https or mailto).
    using LinkOpener = std::function<void(const std::string &url)>;

    explicit ChatMarkdownView(QWidget *parent = nullptr);

    // Shows `markdown` with blanks and line breaks at both ends removed. While `complete` is false
    // the text is an answer still growing: when the next text extends it, only the new end is
    // rendered, and a code block still open is shown plain until it closes. Main thread.
    void setMarkdown(const std::string &markdown, bool complete = true);
    // The text shown, blanks at both ends removed.
    std::string markdown() const;
    // Whether all of the text is rendered; a long text that came at once takes a few turns of the
    // event loop.
    bool caughtUp() const;
    void setLinkOpener(LinkOpener opener) { m_openLink = std::move(opener); }
    // Code blocks are highlighted in the theme's colours unless a renderer is given.
    void setCodeBlockRenderer(chat::CodeBlockRenderer renderer) { m_codeBlock = std::move(renderer); }
    // A code block in the highlighter's light or dark code theme. Main thread.
    static std::string highlightedCodeBlock(const std::string &code, const std::string &language, bool dark);
    // A code block as it shows while it is still open: plain, on the code theme's background.
    static std::string plainCodeBlock(const std::string &code, bool dark);

    // The theme's style sheet for a light or a dark window.
    static QString styleSheet(bool dark);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Starts over from m_text.
    void restart();
    // Renders what of m_text is not rendered yet, within a time budget.
    void catchUp();
    // Adds what the stream finished to the document.
    void appendFinished();
    // Shows the stream's open end, as the one step the document can undo.
    void showOpen();
    // Appends HTML at the end of the document, as laying out the whole would place it; raises
    // `naturalWidth` to its width without wrapping (while that is still of interest).
    void appendHTML(const QString &html, int &naturalWidth);
    // A copy of the document laid out at `width`.
    std::unique_ptr<QTextDocument> layoutCopy(qreal width) const;

    std::string m_text; // as given
    bool m_complete = true;
    std::unique_ptr<chat::MarkdownStream> m_stream;
    std::size_t m_fed = 0; // bytes of m_text handed to the stream
    bool m_streamFinished = false;
    QTimer *m_more = nullptr; // catches up at the next turn of the event loop
    bool m_dark = false;
    LinkOpener m_openLink;
    chat::CodeBlockRenderer m_codeBlock;
    bool m_openShown = false; // the document's last step (to undo) added the open end
    int m_naturalFinished = 0;
    int m_naturalOpen = 0;
    mutable std::map<int, int> m_heights; // width -> height of the text laid out now
};

} // namespace tw::ui
