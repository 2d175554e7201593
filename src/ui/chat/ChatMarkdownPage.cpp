#include "ui/chat/ChatMarkdownPage.h"

#include "features/chat/AnswerPace.h"
#include "ui/common/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTextTable>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tw::ui {

namespace {

constexpr int kWideEnough = ChatPartAppender::kWideEnough;
// A page of more characters out of view is laid out at a new width a little later.
constexpr int kLaidOutAtOnce = 8 * 1024;

} // namespace

ChatMarkdownPage::ChatMarkdownPage(ChatCodeTheme theme, QWidget *parent)
    : QTextBrowser(parent), m_theme(theme), m_provisional(theme), m_colours(theme) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The bubble behind shows through.
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QTextBrowser { background: transparent; }");
    // Growing at its end, it draws what it adds; what it showed stays.
    setAttribute(Qt::WA_StaticContents);
    viewport()->setAttribute(Qt::WA_StaticContents);
    // Nothing to undo for the reader; the document keeps at most the step that showed an open end.
    document()->setUndoRedoEnabled(false);
    document()->setDocumentMargin(0);
    document()->setDefaultStyleSheet(styleSheet(theme.dark()));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height follows the text as it is laid out, at whatever width.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { sizeChanged(); });
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int, int, int added) { m_takenIn += added; });
    m_colourSoon = new QTimer(this);
    m_colourSoon->setSingleShot(true);
    m_colourSoon->setInterval(chat::pace::kColourAfter);
    connect(m_colourSoon, &QTimer::timeout, this, [this] { colourWhatStayedInView(); });
    keepSelectionColours();
}

void ChatMarkdownPage::keepSelectionColours() {
    // A selection over several pages looks the same in each, whichever of them has the focus.
    QPalette selection = palette();
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
        selection.setColor(QPalette::Inactive, role, selection.color(QPalette::Active, role));
    m_settingPalette = true;
    setPalette(selection);
    m_settingPalette = false;
}

void ChatMarkdownPage::changeEvent(QEvent *event) {
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_settingPalette &&
        palette().color(QPalette::Inactive, QPalette::Highlight) !=
            palette().color(QPalette::Active, QPalette::Highlight))
        keepSelectionColours();
}

void ChatMarkdownPage::showSelection(std::optional<std::pair<int, int>> range) {
    if (m_shelf.active())
        return;
    QTextCursor cursor = textCursor();
    const int last = document()->characterCount() - 1;
    if (range) {
        range = std::pair{std::clamp(range->first, 0, last), std::clamp(range->second, 0, last)};
        if (range->first == range->second)
            range.reset();
    }
    if (!range) {
        if (!cursor.hasSelection())
            return;
        cursor.clearSelection();
    } else {
        if (cursor.anchor() == range->first && cursor.position() == range->second)
            return;
        cursor.setPosition(range->first);
        cursor.setPosition(range->second, QTextCursor::KeepAnchor);
    }
    setTextCursor(cursor);
}

ChatCopyText::Run ChatMarkdownPage::copied(int from, int to) const {
    if (m_shelf.active())
        return m_shelf.copied();
    ChatCopyText copy;
    copy.add(*document(), from, to);
    return copy.run();
}

int ChatMarkdownPage::tables() const {
    return static_cast<int>(document()->rootFrame()->childFrames().size());
}

void ChatMarkdownPage::takeBackOpen() {
    if (m_openShown) {
        // The open end shown last is taken back exactly as it went in: it is the only step the
        // document keeps for undoing.
        document()->undo();
        m_openShown = false;
        std::string().swap(m_openShownFrom);
    }
    document()->setUndoRedoEnabled(false);
    m_naturalOpen = 0;
}

void ChatMarkdownPage::showOpen(const QString &html, int &naturalWidth) {
    document()->setUndoRedoEnabled(true);
    m_openShown = true;
    QTextCursor step(document());
    step.beginEditBlock();
    appendHTML(html, naturalWidth);
    step.endEditBlock();
    m_naturalOpen = naturalWidth;
    m_heights.clear();
    updateGeometry();
}

int ChatMarkdownPage::wideEnough() const {
    // Past the screen's width, a text is as wide as it can be shown.
    return std::min(kWideEnough, screen() ? screen()->availableGeometry().width() : kWideEnough);
}

void ChatMarkdownPage::appendHTML(const QString &html, int &naturalWidth, std::vector<CodeBlock> code) {
    const int start = m_appender.append(*document(), html, naturalWidth, wideEnough());
    if (!m_openShown)
        m_naturalFinished = std::max(m_naturalFinished, naturalWidth);
    std::size_t codeBlocks = 0;
    if (!code.empty()) {
        codeBlocks = m_colours.take(*document(), start, std::move(code));
        update();
    }
    if (!m_openShown && m_replayable)
        m_parts.push_back({html, codeBlocks});
    m_heights.clear();
    updateGeometry();
}

void ChatMarkdownPage::showProvisional(std::string_view open, bool code, std::size_t generation) {
    const bool added = m_provisional.show(*document(), open, code, generation);
    m_naturalOpen = kWideEnough;
    if (added) {
        m_heights.clear();
        updateGeometry();
    }
}

void ChatMarkdownPage::keepProvisional(const std::string &text) {
    m_provisional.keep(*document(), text);
    settleProvisional();
}

void ChatMarkdownPage::settleProvisional() {
    m_replayable = false;
    m_parts.clear();
    m_naturalFinished = kWideEnough;
    m_heights.clear();
    updateGeometry();
}

void ChatMarkdownPage::dropProvisional() {
    if (m_provisional.drop(*document()))
        m_naturalOpen = 0;
}

void ChatMarkdownPage::adoptProvisional(const std::string &code, const std::string &language,
                                        bool afterShown) {
    if (!afterShown && !ChatCodeTheme::tooLongToColour(code)) {
        // Short enough to take colours: shown once more as a finished code block.
        dropProvisional();
        int natural = kWideEnough;
        appendHTML(QString::fromStdString(m_theme.plainBlock(code)), natural,
                   {{nullptr, code, language, false, {}}});
        return;
    }
    // Longer ones stay plain as shown; only what was not shown yet is added.
    m_provisional.complete(*document(), code, afterShown);
    settleProvisional();
    update();
}

void ChatMarkdownPage::setFill(const QColor &fill) {
    const bool opaque = fill.isValid() && fill.alpha() == 255;
    if (fill == m_fill && viewport()->testAttribute(Qt::WA_OpaquePaintEvent) == opaque)
        return;
    m_fill = fill;
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    viewport()->update();
}

void ChatMarkdownPage::paintEvent(QPaintEvent *event) {
    if (viewport()->testAttribute(Qt::WA_OpaquePaintEvent))
        QPainter(viewport()).fillRect(event->rect(), m_fill);
    QTextBrowser::paintEvent(event);
    const QRect exposed =
        event->rect().translated(horizontalScrollBar()->value(), verticalScrollBar()->value());
    QPainter painter(viewport());
    painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    drawContinuations(painter, exposed);
    // Code takes its colours once it stays in view a moment: blocks that only pass by (the
    // conversation follows a fast answer) are not worth their highlighting.
    if (!m_colours.empty() && !m_colourSoon->isActive()) {
        m_colourSeen = inView();
        m_colourSoon->start();
    }
}

bool ChatMarkdownPage::colourPending() const {
    return m_colourSoon->isActive();
}

QRect ChatMarkdownPage::inView() const {
    const QRect shown = viewport()->visibleRegion().boundingRect();
    return shown.isEmpty() ? QRect()
                           : shown.translated(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void ChatMarkdownPage::colourWhatStayedInView() {
    // What was in view when the wait began and still is.
    const QRect now = inView();
    const QRect stayed = now & m_colourSeen;
    if (!stayed.isEmpty())
        m_colours.askFor(*document(), stayed,
                         [self = QPointer<ChatMarkdownPage>(this)](QTextFrame *frame, const QString &html) {
                             if (self)
                                 self->colour(frame, html);
                         });
    // What came into view meanwhile gets its colours if it stays as long.
    if (!now.isEmpty() && now != m_colourSeen) {
        m_colourSeen = now;
        m_colourSoon->start();
    }
}

void ChatMarkdownPage::colour(QTextFrame *frame, const QString &html) {
    if (m_openShown || m_provisional.active()) {
        // The open end is the document's one step to undo, and a provisional block its end: the
        // colours come once the page holds finished blocks only.
        m_colours.askAgain(frame);
        return;
    }
    m_colours.colour(*document(), frame, html);
}

void ChatMarkdownPage::sizeChanged() {
    m_heights.clear();
    updateGeometry();
}

std::unique_ptr<QTextDocument> ChatMarkdownPage::layoutCopy(qreal width) const {
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setTextWidth(width);
    return copy;
}

int ChatMarkdownPage::heightForWidth(int width) const {
    width = std::max(1, width);
    if (m_shelf.active()) // as tall as it was; in proportion at another width
        return width == m_shelf.width()
                   ? m_shelf.height()
                   : static_cast<int>(std::ceil(double(m_shelf.height()) * m_shelf.width() / width));
    auto it = m_heights.find(width);
    if (it == m_heights.end()) {
        // The text as laid out now serves its own width. Another width needs a copy laid out anew,
        // which a long page cannot afford at every change: it gets an estimate, which turns exact
        // as soon as the text is laid out at that width (its size changes, and the height with it).
        // (The layouts ask for the height at the text's natural width too, for their size hints,
        // at every change: wider than shown, the estimate serves; a text is no taller there.)
        constexpr int kExactUpTo = 8 * 1024;
        const qreal shown = document()->textWidth();
        qreal height;
        if (std::abs(shown - width) < 0.5) {
            height = document()->size().height();
        } else if (shown <= 0) {
            // Not laid out yet: laid out at the width asked for, which is most likely the one it
            // is given next (laying out a copy would cost the same and be thrown away).
            document()->setTextWidth(width);
            height = document()->size().height();
        } else if (width < shown && document()->characterCount() <= kExactUpTo) {
            height = layoutCopy(width)->size().height();
        } else {
            height = document()->size().height() * shown / width;
        }
        it = m_heights.emplace(width, static_cast<int>(std::ceil(height))).first;
    }
    return it->second;
}

int ChatMarkdownPage::naturalTextWidth() const {
    return std::max(m_naturalFinished, m_naturalOpen);
}

int ChatMarkdownPage::naturalWidth() const {
    return naturalTextWidth() + 2;
}

QSize ChatMarkdownPage::sizeHint() const {
    const int natural = naturalWidth();
    if (m_shelf.active())
        return {natural, heightForWidth(width())};
    // The height at the width the text has now. Before it has one, a guess: the layouts ask the
    // height for the width they give (heightForWidth), and a copy laid out to answer a hint would
    // cost as much as showing the text.
    const qreal shown = document()->textWidth();
    if (shown > 0)
        return {natural, heightForWidth(static_cast<int>(std::lround(shown)))};
    const int lines = document()->blockCount() + document()->characterCount() / 80;
    return {natural, std::min(lines, 1 << 16) * fontMetrics().lineSpacing()};
}

QSize ChatMarkdownPage::minimumSizeHint() const {
    return {std::min(naturalWidth(), 40), fontMetrics().lineSpacing()};
}

void ChatMarkdownPage::resizeEvent(QResizeEvent *event) {
    const bool widthChanged = event->size().width() != event->oldSize().width();
    // A long page out of view puts off laying its text out at a new width: the pages in view take
    // theirs at once, the others follow a few at a time (ChatMarkdownView::takeWidths), so that
    // resizing a long answer never lays all of it out in one step.
    const bool outOfView = document()->textWidth() > 0 && document()->characterCount() > kLaidOutAtOnce &&
                           viewport()->visibleRegion().isEmpty();
    if ((widthChanged || m_widthPending) && outOfView) {
        if (!widthChanged)
            QTextBrowser::resizeEvent(event); // only its height changed: nothing to lay out
        m_widthPending = true;
        updateGeometry();
        emit widthPutOff();
        return;
    }
    if (m_widthPending) {
        // Put off before, in view now.
        takeWidth();
        return;
    }
    QTextBrowser::resizeEvent(event);
    if (widthChanged)
        updateGeometry();
}

void ChatMarkdownPage::takeWidth() {
    if (!m_widthPending)
        return;
    m_widthPending = false;
    QResizeEvent resize(viewport()->size(), QSize(-1, -1));
    QTextBrowser::resizeEvent(&resize);
    updateGeometry();
}

QVariant ChatMarkdownPage::loadResource(int, const QUrl &) {
    // Nothing is read from disk or the network on the document's behalf.
    return {};
}

void ChatMarkdownPage::drawContinuations(QPainter &painter, const QRect &exposed) {
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    const int at = layout->hitTest(QPointF(exposed.left(), exposed.top()), Qt::FuzzyHit);
    if (at < 0)
        return;
    QColor ink = Theme::secondary();
    ink.setAlphaF(0.8);
    painter.setPen(QPen(ink, 1));
    painter.setRenderHint(QPainter::Antialiasing);
    // A small hooked arrow in the code block's padding, at every line that goes on the one before.
    auto mark = [&](qreal x, qreal y) {
        painter.drawLine(QPointF(x, y - 3), QPointF(x, y));
        painter.drawLine(QPointF(x, y), QPointF(x + 4, y));
        painter.drawLine(QPointF(x + 2, y - 2), QPointF(x + 4, y));
        painter.drawLine(QPointF(x + 2, y + 2), QPointF(x + 4, y));
    };
    for (QTextBlock block = document()->findBlock(at); block.isValid(); block = block.next()) {
        const QRectF box = layout->blockBoundingRect(block);
        if (box.top() > exposed.bottom())
            break;
        if (!block.blockFormat().hasProperty(kCodeLineProperty) || box.bottom() < exposed.top())
            continue;
        QTextLayout *lines = block.layout();
        const bool continued = block.blockFormat().boolProperty(kContinuationProperty);
        const QString text = block.text();
        for (int i = continued ? 0 : 1; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            // A code line after a line separator starts a line of its own.
            if (i > 0 && line.textStart() > 0 && text.at(line.textStart() - 1) == QChar::LineSeparator)
                continue;
            mark(box.left() + line.x() - 7, box.top() + line.y() + line.height() / 2);
        }
    }
}

QMimeData *ChatMarkdownPage::createMimeDataFromSelection() const {
    const QTextCursor selection = textCursor();
    auto *data = new QMimeData;
    if (!selection.hasSelection())
        return data;
    // The rich form as the text control makes it; the plain one as the message copies it.
    data->setHtml(selection.selection().toHtml());
    data->setText(copied(selection.selectionStart(), selection.selectionEnd()).text);
    return data;
}

bool ChatMarkdownPage::canShelve() const {
    return m_replayable && !m_shelf.active() && !m_openShown && !m_provisional.active() && !m_widthPending &&
           !m_parts.empty() && document()->textWidth() > 0;
}

void ChatMarkdownPage::shelve() {
    if (!canShelve())
        return;
    const int width = static_cast<int>(std::lround(document()->textWidth()));
    const int height = static_cast<int>(std::ceil(document()->size().height()));
    ChatCopyText::Run text = copied();
    m_shelf.put(m_parts, m_colours.takeAll(), std::move(text), m_naturalFinished, width, height);
    m_parts.clear();
    // Its text goes, and with it the layouts: the height stays as it was.
    const bool undo = document()->isUndoRedoEnabled();
    document()->clear();
    document()->setUndoRedoEnabled(undo);
    m_heights.clear();
}

bool ChatMarkdownPage::unshelve(int milliseconds) {
    if (!m_shelf.active())
        return true;
    QElapsedTimer spent;
    spent.start();
    const int natural = m_shelf.naturalWidth();
    while (auto part = m_shelf.takeNext()) {
        int width = natural;
        const std::size_t before = m_colours.blocks().size();
        appendHTML(part->html, width, std::move(part->code));
        // Code that had its colours takes them again at once.
        m_colours.restoreColours(*document(), before);
        if (spent.elapsed() >= milliseconds && m_shelf.active())
            return false;
    }
    m_naturalFinished = natural;
    m_heights.clear();
    updateGeometry();
    return true;
}

QString ChatMarkdownPage::styleSheet(bool dark) {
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
               "blockquote { color: %4; margin-left: " +
               QString::number(kQuoteMargin) +
               "px; }"
               "a { color: %5; text-decoration: none; }"
               "h1, h2 { margin-top: 12px; margin-bottom: 8px; }"
               "p { margin-top: 0px; margin-bottom: 8px; }")
        .arg(inlineCode, code, border, muted, link);
}

} // namespace tw::ui
