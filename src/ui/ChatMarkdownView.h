// Shows one chat message as Markdown in a light GitHub-like theme whose body text keeps the view's
// own font and colour and no background. As tall as its text at the width it is given, selectable,
// with links handed to the caller and web images fetched only through a loader the caller gives.
#pragma once

#include "features/chat/ChatMarkdown.h"

#include <QByteArray>
#include <QTextBrowser>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace tw::ui {

class ChatMarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    // Opens a clicked link (http, https or mailto).
    using LinkOpener = std::function<void(const std::string &url)>;
    // Fetches an image address and calls `done` on the main thread with its bytes (empty on failure).
    using ImageLoader = std::function<void(const std::string &url, std::function<void(QByteArray)> done)>;

    explicit ChatMarkdownView(QWidget *parent = nullptr);

    // Shows `markdown` with blanks and line breaks at both ends removed. Main thread.
    void setMarkdown(const std::string &markdown);
    const std::string &markdown() const { return m_markdown; }
    void setLinkOpener(LinkOpener opener) { m_openLink = std::move(opener); }
    void setImageLoader(ImageLoader loader) { m_loadImage = std::move(loader); }
    // Code blocks are highlighted in the theme's colours unless a renderer is given.
    void setCodeBlockRenderer(chat::CodeBlockRenderer renderer) { m_codeBlock = std::move(renderer); }
    // A code block in the highlighter's light or dark code theme. Main thread.
    static std::string highlightedCodeBlock(const std::string &code, const std::string &language, bool dark);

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
    void render();
    // The width the text takes without wrapping.
    int naturalWidth() const;
    // A copy of the document, with the images fetched so far, laid out at `width` (-1: no wrapping).
    std::unique_ptr<QTextDocument> layoutCopy(qreal width) const;

    std::string m_markdown;
    LinkOpener m_openLink;
    ImageLoader m_loadImage;
    chat::CodeBlockRenderer m_codeBlock;
    std::map<QString, QImage> m_images;
    std::set<QString> m_requested;
    mutable int m_natural = -1;
    mutable std::map<int, int> m_heights; // width -> height of the text laid out now
};

} // namespace tw::ui
