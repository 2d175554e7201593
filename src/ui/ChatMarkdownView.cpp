#include "ui/ChatMarkdownView.h"

#include "base/StringHelpers.h"
#include "platform_qt/Highlighter.h"
#include "ui/Theme.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTextTable>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tw::ui {

namespace {
// Code blocks in GitHub's colours on a light window.
const QString kLightCodeTheme = QStringLiteral("github");
const QString kDarkCodeTheme = QStringLiteral("atom-one-dark");
constexpr int kCodeFontSize = 12;
// Past this width a text fills whatever it is given; wider ones are not measured further.
constexpr int kWideEnough = 4096;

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
    // Nothing to undo for the reader; the document keeps at most the step that showed an open end.
    document()->setUndoRedoEnabled(false);
    document()->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_more = new QTimer(this);
    m_more->setSingleShot(true);
    m_more->setInterval(0);
    connect(m_more, &QTimer::timeout, this, [this] { catchUp(); });
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        // As written in the answer, escapes and all.
        const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
        if (m_openLink && chat::isSafeLink(address, false))
            m_openLink(address);
    });
}

void ChatMarkdownView::setMarkdown(const std::string &markdown, bool complete) {
    const bool extends = m_stream && !m_complete && markdown.size() >= m_text.size() &&
                         std::equal(m_text.begin(), m_text.end(), markdown.begin());
    if (extends) {
        if (markdown.size() == m_text.size() && complete == m_complete)
            return;
        m_text.append(std::string_view(markdown).substr(m_text.size()));
        m_complete = complete;
    } else {
        if (m_stream && markdown == m_text && complete == m_complete)
            return;
        m_text = markdown;
        m_complete = complete;
        restart();
        return;
    }
    catchUp();
}

std::string ChatMarkdownView::markdown() const {
    return trimmingWhitespaceAndNewlines(m_text);
}

bool ChatMarkdownView::caughtUp() const {
    return !m_stream || (m_fed == m_text.size() && (!m_complete || m_streamFinished));
}

void ChatMarkdownView::restart() {
    m_dark = isDark();
    const bool dark = m_dark;
    chat::CodeBlockRenderer finished = m_codeBlock, open = m_codeBlock;
    if (!finished)
        finished = [dark](const std::string &code, const std::string &language) {
            return highlightedCodeBlock(code, language, dark);
        };
    if (!open)
        open = [dark](const std::string &code, const std::string &) { return plainCodeBlock(code, dark); };
    m_stream = std::make_unique<chat::MarkdownStream>(std::move(finished), std::move(open));
    m_fed = 0;
    m_streamFinished = false;
    document()->setUndoRedoEnabled(false);
    document()->clear();
    document()->setDefaultStyleSheet(styleSheet(dark));
    m_openShown = false;
    m_naturalFinished = m_naturalOpen = 0;
    catchUp();
}

void ChatMarkdownView::catchUp() {
    // A long text that comes at once (a fast answer, a long one shown anew) is rendered a slice at a
    // time for about a frame's worth of time; the rest follows at the next turns of the event loop,
    // so the window keeps answering meanwhile.
    constexpr std::size_t kSlice = 1024;
    constexpr int kBudgetMilliseconds = 8;
    QElapsedTimer spent;
    spent.start();
    if (m_openShown) {
        // The open end shown last is taken back exactly as it went in: it is the only step the
        // document keeps for undoing.
        document()->undo();
        m_openShown = false;
    }
    document()->setUndoRedoEnabled(false);
    while (m_fed < m_text.size()) {
        const std::size_t size = std::min(kSlice, m_text.size() - m_fed);
        m_stream->append(std::string_view(m_text).substr(m_fed, size));
        m_fed += size;
        appendFinished();
        if (spent.elapsed() >= kBudgetMilliseconds)
            break;
    }
    if (m_fed == m_text.size() && m_complete && !m_streamFinished) {
        m_stream->finish();
        m_streamFinished = true;
        appendFinished();
    }
    showOpen();
    m_heights.clear();
    updateGeometry();
    if (m_fed < m_text.size() || (m_complete && !m_streamFinished))
        m_more->start();
}

void ChatMarkdownView::appendFinished() {
    const std::string finished = m_stream->takeFinishedHTML();
    if (!finished.empty())
        appendHTML(QString::fromStdString(finished), m_naturalFinished);
}

void ChatMarkdownView::showOpen() {
    const std::string &open = m_stream->openHTML();
    m_naturalOpen = 0;
    if (open.empty())
        return;
    document()->setUndoRedoEnabled(true);
    QTextCursor step(document());
    step.beginEditBlock();
    appendHTML(QString::fromStdString(open), m_naturalOpen);
    step.endEditBlock();
    m_openShown = true;
}

void ChatMarkdownView::appendHTML(const QString &html, int &naturalWidth) {
    QTextDocument part;
    part.setDefaultFont(document()->defaultFont());
    part.setDefaultStyleSheet(document()->defaultStyleSheet());
    part.setDocumentMargin(0);
    part.setUndoRedoEnabled(false);
    part.setHtml(html);
    if (naturalWidth < kWideEnough)
        naturalWidth = std::max(naturalWidth, static_cast<int>(std::ceil(part.idealWidth())));
    // Laid out as a whole, a text's blocks follow one another with their own formats; inserted text
    // would join the block at the end and take its format. So a part gets a block of its own and
    // its first block's format back. A table needs no block of its own (it always has an empty one
    // before it), and a list's first item comes in a block of its own, which the new block joins.
    QTextDocument &doc = *document();
    QTextCursor cursor(&doc);
    cursor.movePosition(QTextCursor::End);
    const QTextBlock partFirst = part.begin();
    const bool table = partFirst.text().isEmpty() && partFirst.next().isValid() &&
                       QTextCursor(partFirst.next()).currentTable() != nullptr;
    const bool list = partFirst.textList() != nullptr;
    const bool fresh = doc.isEmpty() && doc.begin().blockFormat() == QTextBlockFormat();
    if (!fresh && !table)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    const int start = cursor.position();
    cursor.insertFragment(QTextDocumentFragment(&part));
    if (table)
        return;
    const QTextBlock first = doc.findBlock(start);
    QTextCursor fix(first);
    if (list && !first.textList() && first.next().isValid()) {
        fix.setBlockFormat(first.next().blockFormat());
        fix.movePosition(QTextCursor::EndOfBlock);
        fix.deleteChar();
    } else {
        QTextBlockFormat format = partFirst.blockFormat();
        format.setObjectIndex(first.blockFormat().objectIndex());
        fix.setBlockFormat(format);
    }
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

std::string ChatMarkdownView::plainCodeBlock(const std::string &code, bool dark) {
    Highlighter &highlighter = Highlighter::shared();
    const QString theme = dark ? kDarkCodeTheme : kLightCodeTheme;
    const std::string background = highlighter.background(theme).name().toStdString();
    return chat::codeBlockHTML(
        "<pre style=\"margin:0; font-family:monospace; font-size:" + std::to_string(kCodeFontSize) +
            "px; color:" + highlighter.foreground(theme).name().toStdString() +
            "; background-color:" + background + ";\">" + chat::escapeHTML(code) + "</pre>",
        "background-color:" + background + ";");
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
    copy->setTextWidth(width);
    return copy;
}

int ChatMarkdownView::heightForWidth(int width) const {
    width = std::max(1, width);
    auto it = m_heights.find(width);
    if (it == m_heights.end()) {
        // The text as laid out now serves its own width. Another width needs a copy laid out anew,
        // which a long text cannot afford at every change: it gets an estimate, which turns exact
        // as soon as the text has that width.
        constexpr int kExactUpTo = 16 * 1024;
        const qreal shown = document()->textWidth();
        qreal height;
        if (std::abs(shown - width) < 0.5)
            height = document()->size().height();
        else if (shown <= 0 || document()->characterCount() <= kExactUpTo)
            height = layoutCopy(width)->size().height();
        else
            height = document()->size().height() * shown / width;
        it = m_heights.emplace(width, static_cast<int>(std::ceil(height))).first;
    }
    return it->second;
}

QSize ChatMarkdownView::sizeHint() const {
    const int natural = std::max(m_naturalFinished, m_naturalOpen) + 2;
    // The height at the width the text has now: laying it out at another width costs a copy of it.
    const int width = document()->textWidth() > 0 ? static_cast<int>(document()->textWidth()) : natural;
    return {natural, heightForWidth(width)};
}

QSize ChatMarkdownView::minimumSizeHint() const {
    const int width = std::min(std::max(m_naturalFinished, m_naturalOpen) + 2, 40);
    return {width, fontMetrics().lineSpacing()};
}

void ChatMarkdownView::resizeEvent(QResizeEvent *event) {
    QTextBrowser::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
}

void ChatMarkdownView::changeEvent(QEvent *event) {
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_stream && isDark() != m_dark)
        restart();
}

QVariant ChatMarkdownView::loadResource(int, const QUrl &) {
    // Nothing is read from disk or the network on the document's behalf.
    return {};
}

} // namespace tw::ui
