#include "ui/chat/ChatMarkdownView.h"

#include "base/StringHelpers.h"
#include "features/chat/AnswerPace.h"
#include "platform_qt/Highlighter.h"
#include "ui/common/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTextTable>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tw::ui {

namespace {

// The column of pages. Given less height than its pages need (a page grew and the message around
// it has not grown yet: each level hears of it a turn of the event loop after the one inside it),
// the pages keep their heights and run past its end until it is given theirs: squeezed, every
// page would take a smaller height and back, laid out and painted twice, and a page put away far
// out of view would keep the squeezed height as its own.
class PageColumn : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    void setGeometry(const QRect &rect) override {
        QRect given = rect;
        if (hasHeightForWidth())
            given.setHeight(std::max(given.height(), heightForWidth(given.width())));
        QVBoxLayout::setGeometry(given);
        // Every level up to the one placed by hand (the row in its list) hears of it at once.
        if (given.height() > rect.height())
            for (QWidget *level = parentWidget(); level && !level->isWindow();
                 level = level->parentWidget()) {
                level->updateGeometry();
                if (!level->parentWidget() || !level->parentWidget()->layout())
                    break;
            }
    }
};
// Hands the events it filters to a function (an application-wide filter of a part of a view).
class EventHook : public QObject {
public:
    EventHook(QObject *parent, std::function<bool(QObject *, QEvent *)> hook)
        : QObject(parent), m_hook(std::move(hook)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override { return m_hook(watched, event); }

private:
    std::function<bool(QObject *, QEvent *)> m_hook;
};
// Code blocks in GitHub's colours on a light window.
const QString kLightCodeTheme = QStringLiteral("github");
const QString kDarkCodeTheme = QStringLiteral("atom-one-dark");
constexpr int kCodeFontSize = 12;
// Past this width a text fills whatever it is given; wider ones are not measured further.
constexpr int kWideEnough = 4096;

// Laid out alone, a block of more characters would take long at every change of it: longer lines
// go on in blocks of their own, marked so that copying joins them again.
constexpr int kLongestBlock = 2000;
// An open end of more bytes is shown as written rather than rendered again at every frame.
constexpr std::size_t kLongestRenderedOpenEnd = 2 * 1024;
// A block of more bytes other than code is shown as written, also once it ends.
constexpr std::size_t kLongestRenderedBlock = 64 * 1024;
// Nested lists indent at most this many steps, block quotes this far.
constexpr int kDeepestIndent = 6;
constexpr qreal kWidestQuoteMargin = 160;

// The length of the longest prefix of `text` that ends on a whole UTF-8 character.
std::size_t wholeCharacters(std::string_view text) {
    std::size_t end = text.size();
    std::size_t back = 0;
    while (back < 4 && back < end && (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back < end) {
        const auto lead = static_cast<unsigned char>(text[end - 1 - back]);
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need > back + 1)
            return end - 1 - back;
    }
    return end;
}

// Splits blocks longer than kLongestBlock, caps the indentation of deep lists and quotes, and lets
// code lines wrap (marked as code lines for their continuation marks).
void prepare(QTextDocument &part) {
    QTextCursor cursor(&part);
    std::vector<QTextList *> capped;
    for (QTextBlock block = part.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        bool changed = false;
        if (format.nonBreakableLines()) {
            format.setNonBreakableLines(false);
            format.setProperty(kCodeLineProperty, true);
            changed = true;
        }
        if (format.indent() > kDeepestIndent) {
            format.setIndent(kDeepestIndent);
            changed = true;
        }
        if (format.leftMargin() > kWidestQuoteMargin) {
            format.setLeftMargin(kWidestQuoteMargin);
            changed = true;
        }
        if (changed) {
            cursor.setPosition(block.position());
            cursor.setBlockFormat(format);
        }
        if (QTextList *list = block.textList();
            list && list->format().indent() > kDeepestIndent &&
            std::find(capped.begin(), capped.end(), list) == capped.end()) {
            QTextListFormat listFormat = list->format();
            listFormat.setIndent(kDeepestIndent);
            list->setFormat(listFormat);
            capped.push_back(list);
        }
        if (block.length() - 1 <= kLongestBlock)
            continue;
        // The rest of the line goes on in a block of its own, as far in as the line, without its
        // list item or its spacing.
        QTextBlockFormat next = block.blockFormat();
        next.setObjectIndex(-1);
        next.setTopMargin(0);
        next.setProperty(kContinuationProperty, true);
        if (QTextList *list = block.textList())
            next.setIndent(list->format().indent());
        QTextBlockFormat ended = block.blockFormat();
        ended.setBottomMargin(0);
        const QString text = block.text();
        int at = kLongestBlock;
        // Rather between words, and never inside a surrogate pair.
        const int space = text.lastIndexOf(' ', at - 1);
        if (space > kLongestBlock / 2)
            at = space + 1;
        if (text.at(at).isLowSurrogate())
            --at;
        cursor.setPosition(block.position());
        cursor.setBlockFormat(ended);
        cursor.setPosition(block.position() + at);
        cursor.insertBlock(next, cursor.charFormat());
        // The loop goes on with the new block, which may be long still.
    }
}

// FNV-1a, going on from `hash`.
std::uint64_t codeHash(std::uint64_t hash, std::string_view text) {
    for (const char c : text)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

// Light text means a dark theme. (Our own palette's background is transparent, so it cannot tell.)
bool isDark() {
    return Theme::primary().lightness() > 128;
}
} // namespace
namespace {
// Code blocks are one-cell tables without borders; the answer's own tables have borders.
bool isCodeTable(QTextFrame *frame) {
    auto *table = qobject_cast<QTextTable *>(frame);
    return table && table->rows() == 1 && table->columns() == 1 && table->format().border() == 0;
}

// A page of more characters out of view is laid out at a new width a little later.
constexpr int kLaidOutAtOnce = 8 * 1024;
// A new page once the last holds this many tables or characters.
constexpr int kTablesPerPage = 16;
constexpr int kCharactersPerPage = 32 * 1024;
} // namespace

ChatMarkdownPage::ChatMarkdownPage(Highlighter &highlighter, bool dark, QWidget *parent)
    : QTextBrowser(parent), m_highlighter(highlighter), m_dark(dark) {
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
    document()->setDefaultStyleSheet(ChatMarkdownView::styleSheet(dark));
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
    if (m_shelf.active)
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
    if (m_shelf.active) {
        ChatCopyText::Run run = m_shelf.copied;
        run.text = QString::fromUtf8(qUncompress(m_shelf.copiedText));
        return run;
    }
    ChatCopyText copy;
    copy.add(*document(), from, to);
    return copy.run();
}

QTextCursor ChatMarkdownPage::end() const {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    return cursor;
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

void ChatMarkdownPage::appendHTML(const QString &html, int &naturalWidth, std::vector<CodeBlock> code) {
    const std::size_t codeBefore = m_codeBlocks.size();
    // Parts go through one document of their own, made once with the page's style sheet (reading
    // the style sheet again for every part would cost more than a short part).
    if (!m_part) {
        m_part = std::make_unique<QTextDocument>();
        m_part->setDefaultStyleSheet(document()->defaultStyleSheet());
        m_part->setDocumentMargin(0);
        m_part->setUndoRedoEnabled(false);
    }
    QTextDocument &part = *m_part;
    part.setDefaultFont(document()->defaultFont());
    part.setHtml(html);
    prepare(part);
    bool measured = false;
    // Past the screen's width, a text is as wide as it can be shown.
    const int wideEnough =
        std::min(kWideEnough, screen() ? screen()->availableGeometry().width() : kWideEnough);
    if (naturalWidth < wideEnough) {
        // Laying out a long part only to learn its width costs as much as showing it; a long text
        // fills whatever width it is given anyway. (Measuring every part of a long table, which
        // widens a little at a time, would also lay all of it out again at each new width.)
        if (document()->characterCount() + part.characterCount() > 2000) {
            naturalWidth = kWideEnough;
        } else {
            naturalWidth = std::max(naturalWidth, static_cast<int>(std::ceil(part.idealWidth())));
            // Measured, it has a layout, which would lay out every part to come: made anew.
            measured = true;
        }
    }
    if (!m_openShown)
        m_naturalFinished = std::max(m_naturalFinished, naturalWidth);
    // Laid out as a whole, a text's blocks follow one another with their own formats; inserted text
    // would join the block at the end and take its format. So a part gets a block of its own and
    // its first block's format back. A table needs no block of its own (it always has an empty one
    // before it), and a list's first item comes in a block of its own, which the new block joins.
    QTextDocument &doc = *document();
    QTextCursor cursor = end();
    // One change of the document: laid out once, at its end, rather than at every step below.
    cursor.beginEditBlock();
    const QTextBlock partFirst = part.begin();
    const bool table = partFirst.text().isEmpty() && partFirst.next().isValid() &&
                       QTextCursor(partFirst.next()).currentTable() != nullptr;
    const bool list = partFirst.textList() != nullptr;
    const bool fresh = doc.isEmpty() && doc.begin().blockFormat() == QTextBlockFormat();
    if (!fresh && !table)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    const int start = cursor.position();
    cursor.insertFragment(QTextDocumentFragment(&part));
    if (!table) {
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
    cursor.endEditBlock();
    if (measured)
        m_part.reset();
    else
        part.clear(); // in the page now: not kept twice
    if (!code.empty()) {
        // The code tables that came in, in order, get what they show.
        const QList<QTextFrame *> frames = doc.rootFrame()->childFrames();
        qsizetype from = frames.size();
        while (from > 0 && frames[from - 1]->firstPosition() >= start)
            --from;
        std::size_t next = 0;
        for (qsizetype i = from; i < frames.size() && next < code.size(); ++i) {
            if (!isCodeTable(frames[i]))
                continue;
            CodeBlock block = std::move(code[next++]);
            block.frame = frames[i];
            m_codeBlocks.push_back(std::move(block));
        }
        update();
    }
    if (!m_openShown && m_replayable)
        m_parts.push_back({html, m_codeBlocks.size() - codeBefore});
    m_heights.clear();
    updateGeometry();
}

void ChatMarkdownPage::showProvisional(std::string_view open, bool code, std::size_t generation) {
    Provisional &p = m_provisional;
    QTextDocument &doc = *document();
    if (!p.active) {
        p = Provisional();
        p.active = true;
        p.generation = generation;
        p.from = end().position();
        p.code = code;
        if (!(doc.isEmpty() && doc.begin().blockFormat() == QTextBlockFormat()))
            end().insertBlock(QTextBlockFormat(), QTextCharFormat());
        if (p.code) {
            // Plain lines on the code's background, not a table: a table is laid out whole at
            // every change of it. The code starts after the fence line.
            QTextCursor cursor = end();
            cursor.setBlockFormat(codeLines());
            const std::size_t fenceEnd = open.find('\n');
            p.shown = fenceEnd == std::string_view::npos ? open.size() : fenceEnd + 1;
        }
    }
    m_naturalOpen = kWideEnough;
    if (p.shown >= open.size())
        return;
    std::string_view fresh = open.substr(p.shown);
    if (p.code) {
        // Whole lines only, so that a closing fence still coming never shows as code; a line too
        // long to wait for shows in parts.
        const std::size_t lineEnd = fresh.rfind('\n');
        std::size_t take = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
        const std::size_t rest = fresh.size() - take;
        if (rest >= static_cast<std::size_t>(kLongestBlock))
            take = fresh.size() - rest % kLongestBlock;
        fresh = fresh.substr(0, take);
    }
    fresh = fresh.substr(0, wholeCharacters(fresh));
    if (fresh.empty())
        return;
    addProvisionalText(fresh);
    p.shown += fresh.size();
    m_heights.clear();
    updateGeometry();
}

void ChatMarkdownPage::keepProvisional(const std::string &text) {
    Provisional &p = m_provisional;
    if (text.size() > p.shown) {
        std::string_view rest = std::string_view(text).substr(p.shown);
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' '))
            rest.remove_suffix(1);
        if (!rest.empty())
            addProvisionalText(rest);
    }
    settleProvisional();
}

// The shown text stays as it is, now part of the finished page.
void ChatMarkdownPage::settleProvisional() {
    m_provisional = Provisional();
    m_replayable = false;
    m_parts.clear();
    m_naturalFinished = kWideEnough;
    m_heights.clear();
    updateGeometry();
}

void ChatMarkdownPage::dropProvisional() {
    if (!m_provisional.active)
        return;
    removeProvisionalText();
    m_provisional = Provisional();
    m_naturalOpen = 0;
}

void ChatMarkdownPage::removeProvisionalText() {
    QTextCursor cursor(document());
    cursor.setPosition(m_provisional.from);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

bool ChatMarkdownPage::showsStartOf(std::string_view code) const {
    const Provisional &p = m_provisional;
    return code.size() >= p.codeShownSize &&
           codeHash(kNoCodeHash, code.substr(0, p.codeShownSize)) == p.codeShownHash;
}

void ChatMarkdownPage::adoptProvisional(const std::string &code, const std::string &language,
                                        bool afterShown) {
    Provisional &p = m_provisional;
    if (!afterShown && std::count(code.begin(), code.end(), '\n') < ChatMarkdownView::kMostHighlightedLines) {
        // Short enough to take colours: shown once more as a finished code block.
        dropProvisional();
        int natural = kWideEnough;
        appendHTML(QString::fromStdString(ChatMarkdownView::plainCodeBlock(m_highlighter, code, m_dark)),
                   natural, {{nullptr, code, language, false}});
        return;
    }
    // Longer ones stay plain as shown; only what was not shown yet is added.
    std::string rest;
    if (afterShown || showsStartOf(code)) {
        rest = afterShown ? code : code.substr(p.codeShownSize);
        // A line break held back is at the start of the rest when more code came after it.
        if (p.breakPending && !rest.empty() && rest.front() == '\n')
            rest.erase(0, 1);
        else
            p.breakPending = false;
    } else {
        // Shown otherwise (an indented fence takes its indentation off every line): shown anew.
        removeProvisionalText();
        if (!(document()->isEmpty() && document()->begin().blockFormat() == QTextBlockFormat()))
            end().insertBlock(codeLines(), QTextCharFormat());
        else
            end().setBlockFormat(codeLines());
        p.codeShownSize = 0;
        p.codeShownHash = kNoCodeHash;
        p.breakPending = false;
        p.lineLength = 0;
        rest = code;
    }
    p.skipLineBreak = false;
    if (!rest.empty())
        addProvisionalText(rest);
    settleProvisional();
    update();
}

QTextBlockFormat ChatMarkdownPage::codeLines() const {
    QTextBlockFormat lines;
    lines.setBackground(m_highlighter.background(m_dark ? kDarkCodeTheme : kLightCodeTheme));
    lines.setProperty(kCodeLineProperty, true);
    // Room for the marks of continued lines, as a finished block's padding gives.
    lines.setLeftMargin(8);
    lines.setRightMargin(8);
    return lines;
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
    if (!m_codeBlocks.empty() && !m_colourSoon->isActive()) {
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
        askForColours(stayed);
    // What came into view meanwhile gets its colours if it stays as long.
    if (!now.isEmpty() && now != m_colourSeen) {
        m_colourSeen = now;
        m_colourSoon->start();
    }
}

void ChatMarkdownPage::askForColours(const QRect &exposed) {
    if (m_codeBlocks.empty())
        return;
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    // Blocks lie in the document's order: the first that may be in view is found by halving.
    auto below = std::partition_point(m_codeBlocks.begin(), m_codeBlocks.end(), [&](const CodeBlock &block) {
        return !block.frame || layout->frameBoundingRect(block.frame).bottom() < exposed.top();
    });
    for (auto it = below; it != m_codeBlocks.end(); ++it) {
        if (!it->frame)
            continue;
        if (layout->frameBoundingRect(it->frame).top() > exposed.bottom())
            break;
        if (it->asked)
            continue;
        it->asked = true;
        if (std::count(it->code.begin(), it->code.end(), '\n') >= ChatMarkdownView::kMostHighlightedLines)
            continue;
        QPointer<ChatMarkdownPage> self(this);
        QPointer<QTextFrame> frame = it->frame;
        m_highlighter.htmlLater(QString::fromStdString(it->code),
                                QString::fromStdString(it->language.empty() ? "plaintext" : it->language),
                                m_dark ? kDarkCodeTheme : kLightCodeTheme, kCodeFontSize, m_alive,
                                [self, frame](const QString &html) {
                                    if (self && frame)
                                        self->colour(frame, html);
                                });
    }
}

void ChatMarkdownPage::colour(QTextFrame *frame, const QString &html) {
    auto *table = qobject_cast<QTextTable *>(frame);
    if (!table || m_openShown || m_provisional.active) {
        // The open end is the document's one step to undo, and a provisional block its end: the
        // colours come once the page holds finished blocks only.
        for (auto &block : m_codeBlocks)
            if (block.frame == frame)
                block.asked = false;
        return;
    }
    QTextDocument part;
    part.setDefaultFont(document()->defaultFont());
    part.setDocumentMargin(0);
    part.setUndoRedoEnabled(false);
    part.setHtml(html);
    prepare(part);
    QTextCursor cell = table->cellAt(0, 0).firstCursorPosition();
    cell.setPosition(table->cellAt(0, 0).lastCursorPosition().position(), QTextCursor::KeepAnchor);
    cell.insertFragment(QTextDocumentFragment(&part));
    // The cell's first line takes the format it came with.
    QTextCursor first = table->cellAt(0, 0).firstCursorPosition();
    first.setBlockFormat(part.begin().blockFormat());
    ++m_coloured;
    for (auto &block : m_codeBlocks)
        if (block.frame == frame)
            block.coloured = html;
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
    if (m_shelf.active) // as tall as it was; in proportion at another width
        return width == m_shelf.width
                   ? m_shelf.height
                   : static_cast<int>(std::ceil(double(m_shelf.height) * m_shelf.width / width));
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
    if (m_shelf.active)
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

ChatMarkdownView::ChatMarkdownView(Highlighter &highlighter, QWidget *parent)
    : QWidget(parent), m_highlighter(highlighter) {
    setAttribute(Qt::WA_StaticContents);
    auto *column = new PageColumn(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_more = new QTimer(this);
    m_more->setSingleShot(true);
    m_more->setInterval(0);
    connect(m_more, &QTimer::timeout, this, [this] { catchUp(); });
    m_widths = new QTimer(this);
    m_widths->setSingleShot(true);
    m_widths->setInterval(0);
    connect(m_widths, &QTimer::timeout, this, [this] { takeWidths(); });
    m_shelves = new QTimer(this);
    m_shelves->setSingleShot(true);
    m_shelves->setInterval(0);
    connect(m_shelves, &QTimer::timeout, this, [this] { tendShelves(); });
    m_wheelWhileDragging = new EventHook(
        this, [this](QObject *watched, QEvent *event) { return wheelWhileDragging(watched, event); });
    m_dragScroll = new QTimer(this);
    m_dragScroll->setInterval(40);
    connect(m_dragScroll, &QTimer::timeout, this, [this] { scrollWhileDragging(); });
}

ChatMarkdownView::~ChatMarkdownView() {
    if (m_drag.pressed)
        qApp->removeEventFilter(m_wheelWhileDragging);
}

void ChatMarkdownView::takeWidths() {
    QElapsedTimer spent;
    spent.start();
    // The pages in view first, then the others in order.
    for (const bool inViewOnly : {true, false})
        for (auto *page : m_pages) {
            if (!page->widthPending() || (inViewOnly && page->viewport()->visibleRegion().isEmpty()))
                continue;
            page->takeWidth();
            if (spent.elapsed() >= chat::pace::kWidthStep.count()) {
                m_widths->start();
                return;
            }
        }
}

ChatMarkdownPage *ChatMarkdownView::addPage() {
    auto *page = new ChatMarkdownPage(m_highlighter, m_dark, this);
    connect(page, &QTextBrowser::anchorClicked, this, &ChatMarkdownView::anchorClicked);
    connect(page, &ChatMarkdownPage::widthPutOff, m_widths, qOverload<>(&QTimer::start));
    // The mouse's selection, Select All and Copy are the message's; a selection made with the keys
    // in one page becomes the message's.
    page->installEventFilter(this);
    page->viewport()->installEventFilter(this);
    connect(page, &QTextEdit::selectionChanged, this, [this, page] {
        const QTextCursor cursor = page->textCursor();
        if (m_showingSelection || m_drag.pressed || !cursor.hasSelection())
            return;
        const int index = static_cast<int>(std::find(m_pages.begin(), m_pages.end(), page) - m_pages.begin());
        startSelection({index, cursor.anchor()}, {index, cursor.position()});
    });
    page->setFill(m_fill);
    layout()->addWidget(page);
    m_pages.push_back(page);
    if (isVisible())
        page->show();
    return page;
}

void ChatMarkdownView::setFill(const QColor &fill) {
    m_fill = fill;
    for (auto *page : m_pages)
        page->setFill(fill);
}

int ChatMarkdownView::widestNatural() const {
    int widest = 0;
    for (const auto *page : m_pages)
        widest = std::max(widest, page->naturalTextWidth());
    return widest;
}

ChatMarkdownPage *ChatMarkdownView::lastPage() {
    return m_pages.empty() ? addPage() : m_pages.back();
}

void ChatMarkdownView::setMarkdown(const std::string &markdown, bool complete, std::size_t grownFrom) {
    const bool extends =
        m_stream && !m_complete && markdown.size() >= m_text.size() &&
        (grownFrom == m_text.size() || std::equal(m_text.begin(), m_text.end(), markdown.begin()));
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
    if (std::any_of(m_pages.begin(), m_pages.end(),
                    [](const ChatMarkdownPage *page) { return page->widthPending() || page->partlyBuilt(); }))
        return false;
    return !m_stream || (m_fed == m_text.size() && (!m_complete || m_streamFinished));
}

QString ChatMarkdownView::toPlainText() const {
    QStringList texts;
    for (auto *page : m_pages) {
        while (page->shelved())
            page->unshelve(1000);
        texts << page->toPlainText();
    }
    return texts.join('\n');
}

int ChatMarkdownView::colouredCodeBlocks() const {
    int coloured = 0;
    for (const auto *page : m_pages)
        coloured += page->colouredCodeBlocks();
    return coloured;
}

long long ChatMarkdownView::charactersTakenIn() const {
    long long taken = m_takenInBefore;
    for (const auto *page : m_pages)
        taken += page->charactersTakenIn();
    return taken;
}

void ChatMarkdownView::restart() {
    m_dark = isDark();
    m_stream = std::make_unique<chat::MarkdownStream>(
        [this](const std::string &code, const std::string &language) { return finishedCode(code, language); },
        [this, dark = m_dark](const std::string &code, const std::string &) {
            return plainCodeBlock(m_highlighter, code, dark);
        });
    m_fed = 0;
    m_streamFinished = false;
    m_codeToRegister.clear();
    m_adopt = false;
    // A text shown anew has no selection.
    m_anchor.reset();
    m_focus.reset();
    m_all = false;
    for (auto *page : m_pages) {
        m_takenInBefore += page->charactersTakenIn();
        delete page;
    }
    m_pages.clear();
    catchUp();
}

std::string ChatMarkdownView::finishedCode(const std::string &code, const std::string &language) {
    if (!m_pages.empty() && m_pages.back()->provisionalCode() && !m_adopt) {
        // The first code block that ends while one is shown open is that one: it stays as shown.
        m_adopt = true;
        // A long block that starts as shown keeps only what comes after, not a second copy of it all.
        const ChatMarkdownPage *page = m_pages.back();
        m_adoptAfterShown =
            std::count(code.begin(), code.end(), '\n') >= kMostHighlightedLines && page->showsStartOf(code);
        m_adoptCode = m_adoptAfterShown ? code.substr(page->codeShownSize()) : code;
        m_adoptLanguage = language;
        return {};
    }
    m_codeToRegister.push_back({nullptr, code, language, false});
    return plainCodeBlock(m_highlighter, code, m_dark);
}

void ChatMarkdownView::catchUp() {
    if (!m_stream || m_paused)
        return;
    // A long text that comes at once (a fast answer, a long one shown anew) is rendered a slice at a
    // time for a step's time (pace::kRenderStep); the rest follows at the next turns of the event
    // loop, so the window keeps answering meanwhile.
    using namespace chat::pace;
    QElapsedTimer spent;
    spent.start();
    if (!m_pages.empty())
        m_pages.back()->takeBackOpen();
    // What finished goes into the page a few slices at a time (pace::kAddedAtOnce), at the same
    // places of the text however the steps fall (a step ends only there, or once all of it is in),
    // so that an answer breaks into the same pages each time it is shown.
    const std::size_t fedBefore = m_fed;
    bool notAdded = false;
    while (m_fed < m_text.size()) {
        const std::size_t size = std::min(kRenderSlice, m_text.size() - m_fed);
        m_stream->append(std::string_view(m_text).substr(m_fed, size));
        m_fed += size;
        notAdded = true;
        if ((m_fed - size) / kAddedAtOnce != m_fed / kAddedAtOnce) {
            appendFinished();
            notAdded = false;
        }
        if (!notAdded && (spent.elapsed() >= kRenderStep.count() || m_fed - fedBefore >= kMostPerRenderStep))
            break;
    }
    if (notAdded)
        appendFinished();
    if (m_fed == m_text.size() && m_complete && !m_streamFinished) {
        m_stream->finish();
        m_streamFinished = true;
        appendFinished();
    }
    showOpen();
    if (m_all || m_anchor)
        showSelection();
    updateGeometry();
    if (m_fed < m_text.size() || (m_complete && !m_streamFinished))
        m_more->start();
    // (Started again, a waiting timer would wait for good while text keeps coming.)
    if (m_pages.size() > 1 && !m_shelves->isActive())
        m_shelves->start();
}

void ChatMarkdownView::appendFinished() {
    const std::string finished = m_stream->takeFinishedHTML();
    ChatMarkdownPage *page = m_pages.empty() ? nullptr : m_pages.back();
    if (auto kept = m_stream->takeKeptText(); kept && page && page->provisional())
        page->keepProvisional(*kept);
    if (page && page->provisional() && m_stream->openGeneration() != page->provisionalGeneration()) {
        if (m_adopt)
            page->adoptProvisional(m_adoptCode, m_adoptLanguage, m_adoptAfterShown);
        else
            page->dropProvisional();
    }
    m_adopt = false;
    std::string().swap(m_adoptCode);
    if (!finished.empty()) {
        page = lastPage();
        if (page->tables() >= kTablesPerPage || page->document()->characterCount() >= kCharactersPerPage)
            page = addPage();
        // From the widest so far: once that is as wide as can be shown, no part is measured.
        int natural = widestNatural();
        page->appendHTML(QString::fromStdString(finished), natural, std::move(m_codeToRegister));
    }
    m_codeToRegister.clear();
}

void ChatMarkdownView::showOpen() {
    const std::string_view open = m_stream->openText();
    ChatMarkdownPage *page = m_pages.empty() ? nullptr : m_pages.back();
    if (page && page->provisional() && page->provisionalGeneration() != m_stream->openGeneration())
        page->dropProvisional();
    if ((page && page->provisional()) || open.size() > kLongestRenderedOpenEnd) {
        page = lastPage();
        if (!page->provisional() && page->document()->characterCount() >= kCharactersPerPage)
            page = addPage();
        page->showProvisional(open, m_stream->openIsFencedCode(), m_stream->openGeneration());
        // A very long block other than code stays as written when it ends: rendering it then would
        // lay out all of it in one step.
        if (!m_stream->openIsFencedCode() && open.size() > kLongestRenderedBlock && !page->kept()) {
            m_stream->keepOpenBlockAsWritten();
            page->setKept();
        }
        return;
    }
    const std::string &html = m_stream->openHTML();
    if (html.empty())
        return;
    int natural = widestNatural();
    lastPage()->showOpen(QString::fromStdString(html), natural);
}

void ChatMarkdownView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_paused) {
        m_paused = false;
        catchUp();
    }
}

void ChatMarkdownView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Its window closed: the rest is rendered once it is shown again.
    if (!event->spontaneous() && !isVisible() && !caughtUp()) {
        m_paused = true;
        m_more->stop();
    }
}

void ChatMarkdownView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_stream && isDark() != m_dark)
        restart();
}

void ChatMarkdownPage::addProvisionalText(std::string_view text) {
    Provisional &p = m_provisional;
    QTextDocument &doc = *document();
    QTextCursor cursor(&doc);
    QTextCharFormat chars;
    QTextBlockFormat lines;
    cursor.movePosition(QTextCursor::End);
    if (p.code) {
        QFont code(QStringLiteral("monospace"));
        code.setStyleHint(QFont::Monospace);
        code.setPixelSize(kCodeFontSize);
        chars.setFont(code);
        chars.setForeground(m_highlighter.foreground(m_dark ? kDarkCodeTheme : kLightCodeTheme));
        lines = codeLines();
    }
    if (!p.code)
        lines.setProperty(kAsWrittenProperty, true);
    QTextBlockFormat continued = lines;
    continued.setProperty(kContinuationProperty, true);
    if (p.code) {
        // What is shown is counted, to be compared with the finished block.
        if (p.breakPending && !text.empty()) {
            p.codeShownHash = codeHash(p.codeShownHash, "\n");
            ++p.codeShownSize;
        }
    }
    const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // One edit for all of it: the document lays out what was added once, not at every line, and
    // the cursor does not look for its place on the screen after every run.
    cursor.beginEditBlock();
    QString run;
    auto flush = [&] {
        if (!run.isEmpty())
            cursor.insertText(run, chars);
        run.clear();
    };
    // Code lines share a block while it is short (a block costs a layout of its own, and a long
    // block of code is mostly short lines); other text starts a block at every line.
    auto breakLine = [&] {
        if (p.code && p.lineLength < kLongestBlock / 2) {
            run += QChar::LineSeparator;
            ++p.lineLength;
            return;
        }
        flush();
        cursor.insertBlock(lines, chars);
        p.lineLength = 0;
    };
    if (p.code && p.breakPending) {
        breakLine();
        p.breakPending = false;
    }
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QChar c = all.at(i);
        if (c == '\n' || c == '\r') {
            if (c == '\n' && p.skipLineBreak) {
                p.skipLineBreak = false;
                continue;
            }
            p.skipLineBreak = c == '\r';
            if (p.code && i + 1 == all.size()) {
                // The line break shows once more code comes: the block may end here.
                p.breakPending = true;
            } else {
                breakLine();
            }
            continue;
        }
        p.skipLineBreak = false;
        if (p.lineLength >= kLongestBlock && !c.isLowSurrogate()) {
            flush();
            cursor.insertBlock(continued, chars);
            p.lineLength = 0;
        }
        run += c;
        ++p.lineLength;
    }
    flush();
    cursor.endEditBlock();
    if (p.code) {
        std::string_view kept = text;
        if (p.breakPending && !kept.empty() && kept.back() == '\n')
            kept.remove_suffix(1);
        p.codeShownHash = codeHash(p.codeShownHash, kept);
        p.codeShownSize += kept.size();
    }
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

std::string ChatMarkdownView::highlightedCodeBlock(Highlighter &highlighter, const std::string &code,
                                                   const std::string &language, bool dark) {
    const QString theme = dark ? kDarkCodeTheme : kLightCodeTheme;
    const QString pre = highlighter.html(QString::fromStdString(code),
                                         QString::fromStdString(language.empty() ? "plaintext" : language),
                                         theme, kCodeFontSize);
    return chat::codeBlockHTML(
        pre.toStdString(), "background-color:" + highlighter.background(theme).name().toStdString() + ";");
}

std::string ChatMarkdownView::plainCodeBlock(Highlighter &highlighter, const std::string &code, bool dark) {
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
               "blockquote { color: %4; margin-left: " +
               QString::number(kQuoteMargin) +
               "px; }"
               "a { color: %5; text-decoration: none; }"
               "h1, h2 { margin-top: 12px; margin-bottom: 8px; }"
               "p { margin-top: 0px; margin-bottom: 8px; }")
        .arg(inlineCode, code, border, muted, link);
}

} // namespace tw::ui

namespace tw::ui {

bool ChatMarkdownPage::canShelve() const {
    return m_replayable && !m_shelf.active && !m_openShown && !m_provisional.active && !m_widthPending &&
           !m_parts.empty() && document()->textWidth() > 0;
}

void ChatMarkdownPage::shelve() {
    if (!canShelve())
        return;
    Shelf shelf;
    shelf.active = true;
    shelf.width = static_cast<int>(std::lround(document()->textWidth()));
    shelf.height = static_cast<int>(std::ceil(document()->size().height()));
    shelf.naturalFinished = m_naturalFinished;
    // The parts one after the other, each after its length.
    QByteArray all;
    QDataStream out(&all, QIODevice::WriteOnly);
    for (const Part &part : m_parts) {
        out << part.html.toUtf8();
        shelf.codeCounts.push_back(part.codeBlocks);
    }
    // Then the colours the code blocks took, so that they come back with them.
    for (const CodeBlock &block : m_codeBlocks)
        out << block.coloured.toUtf8();
    shelf.packed = qCompress(all, 1);
    // What it gives when copied, without its document.
    shelf.copied = copied();
    shelf.copiedText = qCompress(shelf.copied.text.toUtf8(), 1);
    shelf.copied.text.clear();
    for (CodeBlock &block : m_codeBlocks)
        shelf.code.push_back({nullptr, std::move(block.code), std::move(block.language), false, {}});
    m_parts.clear();
    m_codeBlocks.clear();
    m_shelf = std::move(shelf);
    // Its text goes, and with it the layouts: the height stays as it was.
    const bool undo = document()->isUndoRedoEnabled();
    document()->clear();
    document()->setUndoRedoEnabled(undo);
    m_heights.clear();
}

bool ChatMarkdownPage::unshelve(int milliseconds) {
    if (!m_shelf.active)
        return true;
    QElapsedTimer spent;
    spent.start();
    Shelf &shelf = m_shelf;
    if (shelf.next == 0 && shelf.unpacked.empty()) {
        QDataStream in(qUncompress(shelf.packed));
        shelf.packed.clear();
        for (std::size_t i = 0; i < shelf.codeCounts.size(); ++i) {
            QByteArray html;
            in >> html;
            shelf.unpacked.push_back(QString::fromUtf8(html));
        }
        for (CodeBlock &block : shelf.code) {
            QByteArray coloured;
            in >> coloured;
            block.coloured = QString::fromUtf8(coloured);
        }
    }
    while (shelf.next < shelf.unpacked.size()) {
        std::vector<CodeBlock> code;
        const std::size_t count = shelf.codeCounts[shelf.next];
        for (std::size_t i = 0; i < count && shelf.codeUsed < shelf.code.size(); ++i)
            code.push_back(std::move(shelf.code[shelf.codeUsed++]));
        int natural = shelf.naturalFinished;
        const QString html = std::move(shelf.unpacked[shelf.next]);
        shelf.unpacked[shelf.next++].clear();
        const std::size_t codeBefore = m_codeBlocks.size();
        appendHTML(html, natural, std::move(code));
        // Code that had its colours takes them again at once.
        for (std::size_t i = codeBefore; i < m_codeBlocks.size(); ++i) {
            CodeBlock &block = m_codeBlocks[i];
            if (block.coloured.isEmpty() || !block.frame)
                continue;
            block.asked = true;
            const QString coloured = std::move(block.coloured);
            colour(block.frame, coloured);
        }
        if (spent.elapsed() >= milliseconds && shelf.next < shelf.unpacked.size())
            return false;
    }
    m_naturalFinished = shelf.naturalFinished;
    m_shelf = Shelf();
    m_heights.clear();
    updateGeometry();
    return true;
}

void ChatMarkdownView::tendShelves() {
    // Only inside a scrolling list: the part of it in view decides.
    QAbstractScrollArea *area = scrollArea();
    if (!area || !isVisible())
        return;
    if (m_followedScroll != area->verticalScrollBar()) {
        m_followedScroll = area->verticalScrollBar();
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, m_shelves, [this] {
            if (!m_shelves->isActive())
                m_shelves->start();
        });
    }
    QWidget *port = area->viewport();
    const QRect shown(mapFrom(port, QPoint(0, 0)), port->size());
    // Built again within a view of what is shown (at least 1,000 px), put away past two.
    const int reach = std::max(shown.height(), 1000);
    constexpr int kBudgetMilliseconds = static_cast<int>(chat::pace::kShelfStep.count());
    QElapsedTimer spent;
    spent.start();
    bool more = false;
    for (auto *const &page : m_pages) {
        const QRect at = page->geometry();
        const int distance = at.bottom() < shown.top()   ? shown.top() - at.bottom()
                             : at.top() > shown.bottom() ? at.top() - shown.bottom()
                                                         : 0;
        // (A page half built again is finished even if the list has moved away meanwhile: left so, it
        // would hold part of its text and could not be put away again. Once whole it is put away as
        // any other.)
        const bool build = page->shelved() && (distance <= reach || page->partlyBuilt());
        if (spent.elapsed() >= kBudgetMilliseconds) {
            more = more || build || (distance > 2 * reach && page->canShelve());
            continue;
        }
        if (build) {
            const bool whole = page->unshelve(kBudgetMilliseconds - static_cast<int>(spent.elapsed()));
            more = !whole || more;
            if (whole)
                showSelection();
        } else if (distance > 2 * reach && page != m_pages.back() && page->canShelve() &&
                   !holdsSelectionEnd(static_cast<std::size_t>(&page - m_pages.data()))) {
            page->shelve();
        }
    }
    if (more)
        m_shelves->start();
}

} // namespace tw::ui

namespace tw::ui {

QAbstractScrollArea *ChatMarkdownView::scrollArea() const {
    QAbstractScrollArea *area = nullptr;
    for (QWidget *up = parentWidget(); up && !area; up = up->parentWidget())
        area = qobject_cast<QAbstractScrollArea *>(up);
    return area && area->viewport()->isAncestorOf(this) ? area : nullptr;
}

bool ChatMarkdownView::hasSelection() const {
    return m_all || (m_anchor && m_focus && *m_anchor != *m_focus);
}

std::optional<std::pair<int, int>> ChatMarkdownView::selectedRange(std::size_t index) const {
    if (m_all)
        return std::pair{0, kPageEnd};
    if (!hasSelection())
        return std::nullopt;
    const auto [low, high] = std::minmax(*m_anchor, *m_focus);
    const int page = static_cast<int>(index);
    if (page < low.page || page > high.page)
        return std::nullopt;
    return std::pair{page == low.page ? low.position : 0, page == high.page ? high.position : kPageEnd};
}

bool ChatMarkdownView::holdsSelectionEnd(std::size_t index) const {
    const int page = static_cast<int>(index);
    return !m_all && m_anchor && m_focus && (m_anchor->page == page || m_focus->page == page);
}

void ChatMarkdownView::showSelection() {
    m_showingSelection = true;
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        m_pages[i]->showSelection(selectedRange(i));
    m_showingSelection = false;
}

void ChatMarkdownView::startSelection(Place anchor, Place focus) {
    emit selectionStarted();
    m_all = false;
    m_anchor = anchor;
    m_focus = focus;
    showSelection();
}

void ChatMarkdownView::selectAll() {
    emit selectionStarted();
    m_all = true;
    showSelection();
}

void ChatMarkdownView::clearSelection() {
    if (!m_all && !m_anchor)
        return;
    m_all = false;
    m_anchor.reset();
    m_focus.reset();
    showSelection();
}

QString ChatMarkdownView::selectedText() {
    ChatCopyText copy;
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        const auto range = selectedRange(i);
        if (!range)
            continue;
        ChatMarkdownPage *page = m_pages[i];
        // A page put away knows its whole text only.
        if (page->shelved() && (range->first > 0 || range->second != kPageEnd))
            while (!page->unshelve(1000)) {
            }
        copy.add(page->copied(range->first, range->second));
    }
    return copy.text();
}

void ChatMarkdownView::copy() {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

ChatMarkdownView::Place ChatMarkdownView::placeAt(const QPointF &global) {
    if (m_pages.empty())
        return {};
    const QPoint at = mapFromGlobal(global.toPoint());
    // The pages lie one under the other, in their order.
    const auto it = std::partition_point(m_pages.begin(), m_pages.end(), [&](const ChatMarkdownPage *page) {
        return page->geometry().bottom() < at.y();
    });
    if (it == m_pages.end())
        return {static_cast<int>(m_pages.size()) - 1, kPageEnd};
    const int index = static_cast<int>(it - m_pages.begin());
    ChatMarkdownPage *page = *it;
    if (at.y() < page->geometry().top())
        return {index, 0};
    if (page->shelved()) {
        while (!page->unshelve(1000)) {
        }
        showSelection();
    }
    page->takeWidth();
    const QPoint local = page->viewport()->mapFrom(this, at);
    const int position = page->document()->documentLayout()->hitTest(local, Qt::FuzzyHit);
    return {index, std::max(0, position)};
}

void ChatMarkdownView::scrollWhileDragging() {
    QAbstractScrollArea *area = scrollArea();
    if (!m_drag.pressed || !area) {
        m_dragScroll->stop();
        return;
    }
    // Held within this far of the list's top or bottom edge, or past it, the list scrolls, the
    // faster the farther.
    constexpr int kEdge = 24;
    constexpr int kFastest = 400;
    QWidget *port = area->viewport();
    const int top = port->mapToGlobal(QPoint(0, 0)).y();
    const int bottom = top + port->height();
    const int y = static_cast<int>(m_drag.at.y());
    int step = 0;
    if (y < top + kEdge)
        step = -std::min(kFastest, 4 + (top + kEdge - y));
    else if (y > bottom - kEdge)
        step = std::min(kFastest, 4 + (y - bottom + kEdge));
    QScrollBar *bar = area->verticalScrollBar();
    const int before = bar->value();
    if (step != 0)
        bar->setValue(before + step);
    if (step == 0 || bar->value() == before) {
        m_dragScroll->stop();
        return;
    }
    m_focus = placeAt(m_drag.at);
    showSelection();
}

void ChatMarkdownView::showContextMenu(ChatMarkdownPage *page, const QPoint &local, const QPoint &global) {
    QMenu menu(page);
    QAction *copyAction = menu.addAction(tr("&Copy"), this, [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    const QString link = page->anchorAt(local);
    if (!link.isEmpty())
        menu.addAction(tr("Copy &Link Location"), this,
                       [link] { QGuiApplication::clipboard()->setText(link); });
    menu.addSeparator();
    QAction *all = menu.addAction(tr("Select All"), this, [this] { selectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(global);
}

bool ChatMarkdownView::wheelWhileDragging(QObject *watched, QEvent *event) {
    // While a press is held, the wheel scrolls the list wherever the pointer is over the window,
    // and the selection follows.
    QAbstractScrollArea *area = scrollArea();
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!m_drag.pressed || event->type() != QEvent::Wheel || !area || !widget ||
        watched == area->verticalScrollBar() || widget->window() != window())
        return false;
    auto *wheel = static_cast<QWheelEvent *>(event);
    QCoreApplication::sendEvent(area->verticalScrollBar(), wheel);
    m_drag.at = wheel->globalPosition();
    m_drag.moved = true;
    m_focus = placeAt(m_drag.at);
    showSelection();
    return true;
}

bool ChatMarkdownView::eventFilter(QObject *watched, QEvent *event) {
    for (ChatMarkdownPage *page : m_pages)
        if (watched == page || watched == page->viewport())
            return pageEvent(page, event);
    return QWidget::eventFilter(watched, event);
}

bool ChatMarkdownView::pageEvent(ChatMarkdownPage *page, QEvent *event) {
    const int index = static_cast<int>(std::find(m_pages.begin(), m_pages.end(), page) - m_pages.begin());
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::SelectAll)) {
            selectAll();
            return true;
        }
        if (key->matches(QKeySequence::Copy)) {
            copy();
            return true;
        }
        return false;
    }
    case QEvent::ContextMenu: {
        auto *menu = static_cast<QContextMenuEvent *>(event);
        if (event->spontaneous() || menu->reason() == QContextMenuEvent::Mouse) {
            const QPoint local = page->viewport()->mapFromGlobal(menu->globalPos());
            showContextMenu(page, local, menu->globalPos());
        } else {
            showContextMenu(page, page->viewport()->rect().center(),
                            page->viewport()->mapToGlobal(page->viewport()->rect().center()));
        }
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        page->setFocus(Qt::MouseFocusReason);
        const Place at = placeAt(mouse->globalPosition());
        const bool again = m_doubleClicked &&
                           mouse->timestamp() - *m_doubleClicked <
                               static_cast<quint64>(QApplication::doubleClickInterval()) &&
                           (mouse->globalPosition() - m_drag.pressedAt).manhattanLength() <
                               QApplication::startDragDistance();
        if (event->type() == QEvent::MouseButtonDblClick || again) {
            // A double click selects a word, a third click its line.
            QTextCursor word(page->document());
            word.setPosition(std::clamp(at.position, 0, page->document()->characterCount() - 1));
            if (event->type() == QEvent::MouseButtonDblClick) {
                word.select(QTextCursor::WordUnderCursor);
            } else {
                word.movePosition(QTextCursor::StartOfBlock);
                word.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            }
            if (event->type() == QEvent::MouseButtonDblClick)
                m_doubleClicked = mouse->timestamp();
            else
                m_doubleClicked.reset();
            startSelection({index, word.selectionStart()}, {index, word.selectionEnd()});
        } else if (mouse->modifiers().testFlag(Qt::ShiftModifier) && hasSelection() && !m_all) {
            m_focus = at;
            showSelection();
        } else {
            m_doubleClicked.reset();
            startSelection(at, at);
        }
        if (!m_drag.pressed)
            qApp->installEventFilter(m_wheelWhileDragging);
        m_drag = Drag{true, false, mouse->globalPosition(), mouse->globalPosition(),
                      page->anchorAt(mouse->position().toPoint())};
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_drag.pressed)
            return false;
        if (!mouse->buttons().testFlag(Qt::LeftButton)) {
            endDrag();
            return false;
        }
        m_drag.at = mouse->globalPosition();
        if (!m_drag.moved &&
            (m_drag.at - m_drag.pressedAt).manhattanLength() < QApplication::startDragDistance())
            return true;
        m_drag.moved = true;
        m_focus = placeAt(m_drag.at);
        if (!m_anchor)
            m_anchor = m_focus;
        showSelection();
        if (!m_dragScroll->isActive()) {
            m_dragScroll->start();
            scrollWhileDragging();
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_drag.pressed || mouse->button() != Qt::LeftButton)
            return false;
        const Drag drag = m_drag;
        endDrag();
        if (!drag.moved && !drag.link.isEmpty() && page->anchorAt(mouse->position().toPoint()) == drag.link)
            emit anchorClicked(QUrl(drag.link));
        else if (hasSelection() && QGuiApplication::clipboard()->supportsSelection())
            QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
        return true;
    }
    default:
        return false;
    }
}

void ChatMarkdownView::endDrag() {
    if (m_drag.pressed)
        qApp->removeEventFilter(m_wheelWhileDragging);
    m_drag.pressed = false;
    m_dragScroll->stop();
}

} // namespace tw::ui
