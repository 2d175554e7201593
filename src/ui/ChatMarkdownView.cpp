#include "ui/ChatMarkdownView.h"

#include "base/StringHelpers.h"
#include "platform_qt/Highlighter.h"
#include "ui/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTimer>

#include <cmath>

namespace tw::ui {

namespace {
// The widest an image is drawn; wider ones are scaled down.
constexpr int kMaxImageWidth = 480;
// Code blocks in GitHub's colours on a light window.
const QString kLightCodeTheme = QStringLiteral("github");
const QString kDarkCodeTheme = QStringLiteral("atom-one-dark");
constexpr int kCodeFontSize = 12;

// Light text means a dark theme. (Our own palette's background is transparent, so it cannot tell.)
bool isDark() {
    return Theme::primary().lightness() > 128;
}
} // namespace

ChatMarkdownView::ChatMarkdownView(QWidget *parent) : QTextBrowser(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // The bubble behind shows through.
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QTextBrowser { background: transparent; }");
    document()->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        const std::string address = url.toString().toStdString();
        if (m_openLink && chat::isSafeLink(address, false))
            m_openLink(address);
    });
}

void ChatMarkdownView::setMarkdown(const std::string &markdown) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(markdown);
    if (trimmed == m_markdown && !document()->isEmpty())
        return;
    m_markdown = trimmed;
    render();
}

std::string ChatMarkdownView::highlightedCodeBlock(const std::string &code, const std::string &language,
                                                   bool dark) {
    Highlighter &highlighter = Highlighter::shared();
    const QString theme = dark ? kDarkCodeTheme : kLightCodeTheme;
    const QString pre = highlighter.html(QString::fromStdString(code),
                                         QString::fromStdString(language.empty() ? "plaintext" : language),
                                         theme, kCodeFontSize);
    return chat::codeBlockHTML(
        pre.toStdString(), "background-color:" + highlighter.background(theme).name().toStdString() + ";");
}

void ChatMarkdownView::render() {
    const bool dark = isDark();
    document()->setDefaultStyleSheet(styleSheet(dark));
    chat::CodeBlockRenderer code = m_codeBlock;
    if (!code)
        code = [dark](const std::string &text, const std::string &language) {
            return highlightedCodeBlock(text, language, dark);
        };
    setHtml(QString::fromStdString(chat::markdownHTML(m_markdown, code)));
    m_natural = -1;
    m_heights.clear();
    updateGeometry();
}

QString ChatMarkdownView::styleSheet(bool dark) {
    const QString code = dark ? "#161b22" : "#f6f8fa";
    const QString inlineCode = dark ? "rgba(110,118,129,0.4)" : "rgba(175,184,193,0.2)";
    const QString border = dark ? "#30363d" : "#d0d7de";
    const QString muted = dark ? "#7d8590" : "#656d76";
    const QString link = dark ? "#2f81f7" : "#0969da";
    return QString(
               "code { font-family: monospace; background-color: %1; }"
               "pre { font-family: monospace; margin: 0px; }"
               "td.code { background-color: %2; padding: 8px; }"
               "table.code { margin-top: 4px; margin-bottom: 8px; }"
               "table.grid { border-color: %3; border-style: solid; margin-top: 4px; margin-bottom: 8px; }"
               "th { font-weight: bold; }"
               "blockquote { color: %4; margin-left: 12px; }"
               "a { color: %5; text-decoration: none; }"
               "h1, h2 { margin-top: 12px; margin-bottom: 8px; }"
               "p { margin-top: 0px; margin-bottom: 8px; }")
        .arg(inlineCode, code, border, muted, link);
}

std::unique_ptr<QTextDocument> ChatMarkdownView::layoutCopy(qreal width) const {
    std::unique_ptr<QTextDocument> copy(document()->clone());
    for (const auto &[url, image] : m_images)
        copy->addResource(QTextDocument::ImageResource, QUrl(url), image);
    copy->setTextWidth(width);
    return copy;
}

int ChatMarkdownView::naturalWidth() const {
    if (m_natural < 0)
        m_natural = static_cast<int>(std::ceil(layoutCopy(-1)->idealWidth()));
    return m_natural;
}

int ChatMarkdownView::heightForWidth(int width) const {
    width = std::max(1, width);
    auto it = m_heights.find(width);
    if (it == m_heights.end())
        it = m_heights.emplace(width, static_cast<int>(std::ceil(layoutCopy(width)->size().height()))).first;
    return it->second;
}

QSize ChatMarkdownView::sizeHint() const {
    const int width = naturalWidth() + 2;
    return {width, heightForWidth(width)};
}

QSize ChatMarkdownView::minimumSizeHint() const {
    const int width = std::min(naturalWidth() + 2, 40);
    return {width, fontMetrics().lineSpacing()};
}

void ChatMarkdownView::resizeEvent(QResizeEvent *event) {
    QTextBrowser::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
}

void ChatMarkdownView::changeEvent(QEvent *event) {
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_markdown.empty())
        render();
}

QVariant ChatMarkdownView::loadResource(int type, const QUrl &name) {
    // Nothing is read from disk or the network on the document's behalf; web images come through
    // the loader only.
    if (type != QTextDocument::ImageResource)
        return {};
    const QString key = name.toString();
    if (auto it = m_images.find(key); it != m_images.end())
        return it->second;
    if (!m_loadImage || !chat::isSafeLink(key.toStdString(), true) || m_requested.count(key))
        return {};
    m_requested.insert(key);
    QPointer<ChatMarkdownView> self(this);
    m_loadImage(key.toStdString(), [self, key](QByteArray bytes) {
        // The document is being laid out while it asks; the picture goes in afterwards.
        QTimer::singleShot(0, self, [self, key, bytes] {
            QImage image;
            if (!self || !image.loadFromData(bytes))
                return;
            if (image.width() > kMaxImageWidth)
                image = image.scaledToWidth(kMaxImageWidth, Qt::SmoothTransformation);
            self->m_images[key] = image;
            self->render();
        });
    });
    return {};
}

} // namespace tw::ui
