#include "ui/common/ToolViewSupport.h"

#include "base/Executor.h"
#include "platform_qt/QtScheduler.h"

#include "ui/common/ClampedText.h"

#include "ui/common/Theme.h"

#include <QApplication>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <utility>

namespace tw::ui {

namespace {
constexpr double kLineSpacing = 3;
constexpr int kDocumentMargin = 5;

void spaceLines(QTextEdit *editor) {
    QTextBlockFormat format;
    format.setLineHeight(kLineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(editor->document());
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
}

// Takes documents that are no longer shown apart on a thread of their own: a document of many
// blocks takes tens of milliseconds to free.
class Discarder {
public:
    Discarder() {
        m_thread.setObjectName("discarded documents");
        m_thread.start();
        // Ends with the application, before the thread object goes.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [this] {
            m_thread.quit();
            m_thread.wait();
        });
    }
    void discard(QTextDocument *document) {
        if (!m_thread.isRunning()) {
            delete document;
            return;
        }
        document->setParent(nullptr);
        document->moveToThread(&m_thread);
        document->deleteLater();
    }
    ~Discarder() {
        m_thread.quit();
        m_thread.wait();
    }

private:
    QThread m_thread;
};

void discard(QTextDocument *document) {
    static Discarder discarder;
    discarder.discard(document);
}

// The threads that build the documents of large texts: a pool of ours rather than Qt's, whose
// hand-over of a job (and of what the job captured) goes through locks a thread sanitizer sees.
// Made on first use; ended while the application ends, waiting for a document being built. Main
// thread.
Executor &builders() {
    static ThreadPool *pool = nullptr;
    if (!pool) {
        pool = new ThreadPool(static_cast<std::size_t>(std::max(2, QThread::idealThreadCount())));
        qAddPostRoutine([] {
            delete pool;
            pool = nullptr;
        });
    }
    return *pool;
}
} // namespace

void ToolView::takeDown() {
    if (!m_onScreen)
        return;
    m_onScreen = false;
    disappeared();
}

// Spontaneous show and hide events come from the window system (minimising, restoring, another
// desktop): the view was neither opened nor closed.
void ToolView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || m_onScreen)
        return;
    m_onScreen = true;
    appeared();
}

void ToolView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    takeDown();
}

void styleToolEditor(QPlainTextEdit *editor) {
    QFont font = editor->font();
    font.setPixelSize(13);
    editor->setFont(font);
    editor->setFrameShape(QFrame::NoFrame);
    editor->document()->setDocumentMargin(kDocumentMargin);
    editor->setBackgroundRole(QPalette::Base);
    Theme::apply(editor, Theme::Style::corner(6));
}

void setEditorText(QPlainTextEdit *editor, const QString &text) {
    if (editor->toPlainText() == text)
        return;
    QSignalBlocker block(editor);
    editor->setPlainText(text);
}

void setEditorText(QTextEdit *editor, const QString &text) {
    if (editor->toPlainText() == text)
        return;
    QSignalBlocker block(editor);
    editor->setPlainText(text);
    spaceLines(editor);
}

LineLimitedLabel::LineLimitedLabel(const QString &text, int maxLines, QWidget *parent)
    : QLabel(parent), m_full(text), m_maxLines(maxLines) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setText(m_full);
}

QSize LineLimitedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_full), fm.lineSpacing() * m_lines};
}

QSize LineLimitedLabel::minimumSizeHint() const {
    return {0, fontMetrics().lineSpacing()};
}

void LineLimitedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    relayout(contentsRect().width());
}

void LineLimitedLabel::relayout(int width) {
    if (width <= 0)
        return;
    const QStringList shown = clampedLines(m_full, font(), width, m_maxLines);
    const QString joined = shown.join(QChar('\n'));
    if (joined != this->text())
        setText(joined);
    const int count = std::max(1, static_cast<int>(shown.size()));
    if (count != m_lines) {
        m_lines = count;
        updateGeometry();
    }
}

struct TextDisplay::Built {
    SharedText content; // as it was given
    int length = 0;     // in UTF-16 code units
    // Where each block made starts in the text, in code units and in bytes.
    std::vector<int> blockStarts;
    std::vector<std::size_t> blockBytes;
    // Either a whole new document, or blocks [fromBlock, toBlock) of the shown one (toBlock -1: to
    // its end) to make `inserted`, the blocks after them moved by the shifts.
    std::unique_ptr<QTextDocument> document;
    int fromBlock = 0, toBlock = -1;
    QString inserted;
    int unitShift = 0;
    std::ptrdiff_t byteShift = 0;
};

// What the display shows now, for the next text to be compared with.
struct TextDisplay::Shown {
    SharedText text;
    std::vector<int> blockStarts;
    std::vector<std::size_t> blockBytes;
};

TextDisplay::TextDisplay(QWidget *parent)
    : QPlainTextEdit(parent), m_latest(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    styleToolEditor(this);
    document()->setUndoRedoEnabled(false);
    m_blockStarts = {0};
    m_blockBytes = {0};
    m_spans = m_contentSpans = std::make_shared<const std::vector<TextSpan>>();
}

TextDisplay::~TextDisplay() {
    m_latest->store(0); // work still under way is for nobody
}

namespace {

// The UTF-8 length of `s`, as QString::toUtf8 makes it.
std::size_t utf8Length(QStringView s) {
    std::size_t n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x80)
            n += 1;
        else if (c < 0x800)
            n += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode()))
            n += 4, ++i;
        else
            n += 3;
    }
    return n;
}

// The length in bytes of the block separator at byte `k` of `text`, 0 when there is none: CR, LF,
// U+2029, U+FDD0, U+FDD1 (CR LF is two, one after the other).
int separatorAt(std::string_view text, std::size_t k) {
    const auto b = static_cast<unsigned char>(text[k]);
    if (b == '\n' || b == '\r')
        return 1;
    const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    if (b == 0xE2 && at(k + 1) == 0x80 && at(k + 2) == 0xA9)
        return 3;
    if (b == 0xEF && at(k + 1) == 0xB7 && (at(k + 2) == 0x90 || at(k + 2) == 0x91))
        return 3;
    return 0;
}

// Makes the document's characters for `text` from byte `i` on, which starts a block and a line of
// the text, at code unit `at` of it. A line break of the text (CR LF, CR, LF or a paragraph
// separator) is a block break "\n"; a line longer than kDisplayLineLength is cut into pieces of
// about that length (after a blank near the end when there is one, never inside a character) by
// paragraph separators of ours; short lines share a block, a line separator of ours between them,
// up to kDisplayBlockLength: a block of the document costs memory (its layout above all) whatever its
// length. A line whose hash says so ends its block, so that a change regroups only the lines up to
// the next such line. CR LF always ends a block (it stands for two units of the text, a block's
// characters for one each). Read a line at a time: the whole text is never held as UTF-16.
//
// `put(units)` takes the characters as they are made; `blockStart(byte, unit)` is told of every
// block after the first, before its break is made, and stops the making by answering true.
// Returns the text's length in code units, or -1 when stopped.
template <class Put, class BlockStart>
int makeUnits(std::string_view text, std::size_t i, int at, Put &&put, BlockStart &&blockStart) {
    constexpr int limit = TextDisplay::kDisplayLineLength;
    const std::size_t size = text.size();
    int blockLength = 0;  // units of the block being filled
    bool mayJoin = false; // the line before may have the next one in its block
    bool first = true;
    for (;;) {
        std::size_t lineEnd = i;
        int separator = 0;
        while (lineEnd < size && (separator = separatorAt(text, lineEnd)) == 0)
            ++lineEnd;
        const QString t = QString::fromUtf8(text.data() + i, static_cast<qsizetype>(lineEnd - i));
        const int n = static_cast<int>(t.size());
        if (!first) {
            if (mayJoin && blockLength + 1 + n <= TextDisplay::kDisplayBlockLength) {
                put(QStringView(u"\u2028"));
                ++blockLength;
            } else {
                if (blockStart(i, at))
                    return -1;
                put(QStringView(u"\n"));
                blockLength = 0;
            }
        }
        first = false;
        int p = 0;
        std::size_t pByte = i;
        while (n - p > limit) {
            int cut = p + limit;
            for (int k = cut; k > cut - limit / 5; --k) {
                if (t[k - 1] == u' ') {
                    cut = k;
                    break;
                }
            }
            while (cut > p + 1 && (t[cut].isLowSurrogate() || t[cut].isMark()))
                --cut;
            const QStringView piece = QStringView(t).mid(p, cut - p);
            pByte += utf8Length(piece);
            put(piece);
            if (blockStart(pByte, at + cut))
                return -1;
            put(QStringView(u"\u2029"));
            p = cut;
            blockLength = 0;
        }
        put(QStringView(t).mid(p));
        blockLength += n - p;
        at += n;
        if (lineEnd >= size)
            return at;
        const bool crlf = text[lineEnd] == '\r' && lineEnd + 1 < size && text[lineEnd + 1] == '\n';
        mayJoin = !crlf && p == 0 && (qHash(t) & 3) != 3;
        at += crlf ? 2 : 1;
        i = lineEnd + static_cast<std::size_t>(crlf ? 2 : separator);
    }
}

// Units made for a new document go into it in slices of about this many.
constexpr qsizetype kSinkSlice = 256 * 1024;

// Gives a new document the layout the display needs, and each block its layout object, where the
// document is made: showing the document then only resets them, with nothing to allocate.
void prepareLayout(QTextDocument &document) {
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        (void)b.layout();
}

} // namespace

std::unique_ptr<TextDisplay::Built> TextDisplay::build(const SharedText &shared, const Shown &shown,
                                                       const QFont &font) {
    auto built = std::make_unique<Built>();
    built->content = shared;
    const std::string_view text = shared.str();

    // A change of a keystroke's worth to the shown text remakes the blocks around it only: from the
    // block that holds the line before the changed one (whether the changed line joins it is
    // decided anew) to the first block after the change that starts where one started before.
    const std::string_view old = shown.text.str();
    if (!old.empty() && !text.empty() && shown.blockBytes.size() == shown.blockStarts.size()) {
        const std::size_t common = std::min(old.size(), text.size());
        std::size_t prefix = 0;
        while (prefix < common && old[prefix] == text[prefix])
            ++prefix;
        std::size_t suffix = 0;
        while (suffix < common - prefix && old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix])
            ++suffix;
        // Both ends on character boundaries.
        while (prefix > 0 && (static_cast<unsigned char>(text[prefix]) & 0xC0) == 0x80)
            --prefix;
        while (suffix > 0 && (static_cast<unsigned char>(text[text.size() - suffix]) & 0xC0) == 0x80)
            --suffix;
        const std::size_t changed = (old.size() - prefix - suffix) + (text.size() - prefix - suffix);
        if (changed <= static_cast<std::size_t>(kEditInPlaceLimit)) {
            // The start of the changed line, then of the line before it.
            const auto endsBreak = [&](std::size_t k) { // a line break ends just before byte k
                return separatorAt(old, k - 1) == 1 || (k >= 3 && separatorAt(old, k - 3) == 3);
            };
            const auto startOfLine = [&](std::size_t k) {
                while (k > 0 && !endsBreak(k))
                    --k;
                return k;
            };
            std::size_t lineStart = startOfLine(prefix);
            if (lineStart > 0) {
                const bool crlf = lineStart >= 2 && old[lineStart - 2] == '\r' && old[lineStart - 1] == '\n';
                lineStart = startOfLine(lineStart - (crlf ? 2 : separatorAt(old, lineStart - 1) == 1 ? 1 : 3));
            }
            const auto &bytes = shown.blockBytes;
            const std::size_t from =
                static_cast<std::size_t>(std::upper_bound(bytes.begin(), bytes.end(), lineStart) - bytes.begin()) - 1;
            const std::size_t fromByte = bytes[from];
            const bool startsLine = fromByte == 0 || endsBreak(fromByte);
            const std::ptrdiff_t byteShift =
                static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(old.size());
            const std::size_t changeEnd = text.size() - suffix; // in the new text
            int toBlock = -1;
            bool tooLong = false;
            QString &inserted = built->inserted;
            const int length = !startsLine ? -2 : makeUnits(
                text, fromByte, shown.blockStarts[from],
                [&](QStringView units) {
                    inserted.append(units);
                    tooLong = tooLong || inserted.size() > 2 * kEditInPlaceLimit;
                },
                [&](std::size_t byte, int unit) {
                    if (tooLong)
                        return true;
                    if (byte > changeEnd) {
                        // Where it started before: all after it is as it was.
                        const std::size_t before = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(byte) - byteShift);
                        const auto it = std::lower_bound(bytes.begin() + static_cast<std::ptrdiff_t>(from) + 1, bytes.end(), before);
                        if (it != bytes.end() && *it == before) {
                            toBlock = static_cast<int>(it - bytes.begin());
                            built->unitShift = unit - shown.blockStarts[static_cast<std::size_t>(toBlock)];
                            return true;
                        }
                    }
                    built->blockStarts.push_back(unit);
                    built->blockBytes.push_back(byte);
                    return false;
                });
            if (length != -2 && !tooLong) {
                built->blockStarts.insert(built->blockStarts.begin(), shown.blockStarts[from]);
                built->blockBytes.insert(built->blockBytes.begin(), fromByte);
                built->fromBlock = static_cast<int>(from);
                built->toBlock = toBlock;
                built->byteShift = byteShift;
                built->length = length; // -1: the shown length moved by unitShift
                return built;
            }
            built->inserted = QString();
            built->blockStarts.clear();
            built->blockBytes.clear();
            built->unitShift = 0;
        }
    }

    // A document of its own, made here, off the main thread, as the units are made.
    built->document = std::make_unique<QTextDocument>();
    QTextDocument &document = *built->document;
    document.setUndoRedoEnabled(false);
    document.setDefaultFont(font);
    document.setDocumentMargin(kDocumentMargin);
    QTextCursor sink(&document);
    QString units;
    units.reserve(kSinkSlice + 2 * kDisplayLineLength);
    built->blockStarts.push_back(0);
    built->blockBytes.push_back(0);
    built->length = makeUnits(
        text, 0, 0,
        [&](QStringView made) {
            units.append(made);
            if (units.size() >= kSinkSlice) {
                sink.insertText(units);
                units.resize(0);
            }
        },
        [&](std::size_t byte, int unit) {
            built->blockStarts.push_back(unit);
            built->blockBytes.push_back(byte);
            return false;
        });
    if (!units.isEmpty())
        sink.insertText(units);
    prepareLayout(document);
    return built;
}

void TextDisplay::setContent(const SharedText &text, std::vector<TextSpan> given) {
    m_content = text;
    const Spans spans = std::make_shared<const std::vector<TextSpan>>(std::move(given));
    m_contentSpans = spans;
    const std::uint64_t generation = ++m_generation;
    m_latest->store(generation);
    if (text.sizeHint() <= kBuildInPlaceLimit) {
        auto built = build(text, Shown{m_shown, m_blockStarts, m_blockBytes}, font());
        showBuilt(*built, spans);
        m_shownGeneration = generation;
        return;
    }
    QThread *mainThread = thread();
    QtScheduler *main = &QtScheduler::mainThread();
    QPointer<TextDisplay> self(this);
    // What the document holds now: no other text is shown before this one is, or is dropped.
    builders().execute([text, shown = Shown{m_shown, m_blockStarts, m_blockBytes}, font = font(), generation,
                        latest = m_latest, mainThread, main, self, spans]() mutable {
        if (latest->load() != generation)
            return;
        std::shared_ptr<Built> built = build(text, shown, font);
        shown = Shown(); // not kept alive longer than needed
        if (latest->load() != generation)
            return;
        if (!QCoreApplication::instance()) // the application is ending
            return;
        if (built->document)
            built->document->moveToThread(mainThread);
        // The view itself may be gone by then.
        main->post([self, generation, built = std::move(built), spans = std::move(spans)]() mutable {
            if (!self || self->m_generation != generation)
                return;
            self->showBuilt(*built, std::move(spans));
            self->m_shownGeneration = generation;
            emit self->contentShown();
        });
    });
}

QString TextDisplay::shownText() const {
    const std::string &text = m_shown.str();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void TextDisplay::showBuilt(Built &built, Spans spans) {
    // A new text keeps the place the reader scrolled to (a keystroke at the end of a long text
    // leaves the end in view).
    const int scrolled = verticalScrollBar()->value();
    if (built.document) {
        QTextDocument *document = built.document.release();
        document->setParent(this);
        QPointer<QTextDocument> previous = this->document();
        setDocument(document);
        if (previous && previous != document && previous->parent() == this)
            discard(previous);
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_blockStarts = std::move(built.blockStarts);
        m_blockBytes = std::move(built.blockBytes);
        m_shownLength = built.length;
    } else {
        // Only the blocks around the change: the rest of the document keeps its blocks and their
        // layout.
        QTextDocument *shown = document();
        const int blocks = static_cast<int>(m_blockStarts.size());
        const int from = shown->findBlockByNumber(built.fromBlock).position();
        const int to = built.toBlock >= 0 && built.toBlock < blocks
                           ? shown->findBlockByNumber(built.toBlock).position() - 1
                           : shown->characterCount() - 1;
        QTextCursor cursor(shown);
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        cursor.insertText(built.inserted);
        const auto fromBlock = static_cast<std::ptrdiff_t>(built.fromBlock);
        const auto toBlock = built.toBlock >= 0 ? static_cast<std::ptrdiff_t>(built.toBlock) : blocks;
        for (std::ptrdiff_t k = toBlock; k < blocks; ++k) {
            m_blockStarts[static_cast<std::size_t>(k)] += built.unitShift;
            m_blockBytes[static_cast<std::size_t>(k)] =
                static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_blockBytes[static_cast<std::size_t>(k)]) +
                                         built.byteShift);
        }
        m_blockStarts.erase(m_blockStarts.begin() + fromBlock, m_blockStarts.begin() + toBlock);
        m_blockStarts.insert(m_blockStarts.begin() + fromBlock, built.blockStarts.begin(), built.blockStarts.end());
        m_blockBytes.erase(m_blockBytes.begin() + fromBlock, m_blockBytes.begin() + toBlock);
        m_blockBytes.insert(m_blockBytes.begin() + fromBlock, built.blockBytes.begin(), built.blockBytes.end());
        m_shownLength = built.length >= 0 ? built.length : m_shownLength + built.unitShift;
    }
    verticalScrollBar()->setValue(scrolled);
    // The text shown until now may be the last reference to megabytes: freed away from the window's
    // thread, as the document is.
    if (m_shown.sizeHint() > kBuildInPlaceLimit)
        builders().execute([old = std::exchange(m_shown, SharedText())] {});
    m_shown = std::move(built.content);
    m_spans = std::move(spans);
    viewport()->update();
}

template <class F>
std::vector<TextSpan> TextDisplay::forEachVisibleHighlight(const QRect &area, F &&f) const {
    std::vector<TextSpan> pieces;
    const std::vector<TextSpan> &spans = *m_spans;
    if (spans.empty())
        return pieces;
    const QPointF offset = contentOffset();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingGeometry(block).translated(offset);
        if (box.top() > area.bottom())
            break;
        const auto number = static_cast<std::size_t>(block.blockNumber());
        if (number >= m_blockStarts.size())
            break;
        if (!block.isVisible() || box.bottom() < area.top())
            continue;
        const int from = m_blockStarts[number];
        const int to = from + block.length() - 1;
        auto span = std::lower_bound(spans.begin(), spans.end(), from,
                                     [](const TextSpan &s, int at) { return s.start + s.length <= at; });
        const QTextLayout *layout = block.layout();
        for (; span != spans.end() && span->start < to; ++span) {
            const int start = std::max(span->start, from) - from;
            const int end = std::min(span->start + span->length, to) - from;
            if (start >= end)
                continue;
            // One piece per line of the text (a block may hold several), and only the pieces
            // with something on screen.
            const QString text = block.text();
            for (int a = start; a < end;) {
                int b = a;
                while (b < end && text[b] != QChar::LineSeparator)
                    ++b;
                bool seen = false;
                const QTextLine first = layout->lineForTextPosition(a);
                for (int i = first.isValid() ? first.lineNumber() : 0; b > a && i < layout->lineCount(); ++i) {
                    const QTextLine line = layout->lineAt(i);
                    if (line.textStart() >= b)
                        break;
                    const int x = std::max(a, line.textStart());
                    const int y = std::min(b, line.textStart() + line.textLength());
                    if (x >= y)
                        continue;
                    const qreal x1 = line.cursorToX(x), x2 = line.cursorToX(y);
                    const QRectF r = QRectF(QPointF(std::min(x1, x2), line.y()),
                                            QPointF(std::max(x1, x2), line.y() + line.height()))
                                         .translated(box.topLeft());
                    if (r.bottom() < area.top() || r.top() > area.bottom() + 1)
                        continue;
                    seen = true;
                    f(r);
                }
                if (seen)
                    pieces.push_back({from + a, b - a});
                a = b + 1;
            }
        }
    }
    return pieces;
}

std::vector<TextSpan> TextDisplay::visibleHighlights() const {
    return forEachVisibleHighlight(viewport()->rect(), [](const QRectF &) {});
}

void TextDisplay::paintEvent(QPaintEvent *event) {
    if (!m_spans->empty()) {
        QPainter painter(viewport());
        const QColor accent = Theme::accent();
        forEachVisibleHighlight(event->rect(), [&](const QRectF &r) { painter.fillRect(r, accent); });
    }
    QPlainTextEdit::paintEvent(event);
}

int TextDisplay::toTextOffset(int documentPosition) const {
    const QTextBlock block = document()->findBlock(documentPosition);
    const auto number = static_cast<std::size_t>(block.blockNumber());
    if (!block.isValid() || number >= m_blockStarts.size())
        return m_shownLength;
    return std::min(m_blockStarts[number] + (documentPosition - block.position()), m_shownLength);
}

// What is copied is the text as it was given: the breaks put into long lines are not part of it.
QMimeData *TextDisplay::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    if (cursor.hasSelection()) {
        const int start = toTextOffset(cursor.selectionStart());
        data->setText(shownText().mid(start, toTextOffset(cursor.selectionEnd()) - start));
    }
    return data;
}

} // namespace tw::ui
