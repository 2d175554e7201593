#include "ui/ToolViewSupport.h"

#include "base/Sanitizer.h"

#include "ui/ClampedText.h"

#include "ui/Theme.h"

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
#include <QThreadPool>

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
    SharedText content;           // as it was given
    int length = 0;               // in UTF-16 code units
    QString units;                // the document's characters, one for each position
    std::vector<int> blockStarts; // where each block starts in the text
    // Either a whole new document, or the stretch of the shown one to replace.
    std::unique_ptr<QTextDocument> document;
    int from = 0, removed = 0;
    QString inserted;
};

TextDisplay::TextDisplay(QWidget *parent)
    : QPlainTextEdit(parent), m_latest(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    styleToolEditor(this);
    document()->setUndoRedoEnabled(false);
    m_blockStarts = {0};
}

TextDisplay::~TextDisplay() {
    m_latest->store(0); // work still under way is for nobody
}

namespace {
// Units made for a large text go into its document in slices of about this many.
constexpr qsizetype kSinkSlice = 256 * 1024;

// Gives a new document the layout the display needs, and each block its layout object, where the
// document is made: showing the document then only resets them, with nothing to allocate.
void prepareLayout(QTextDocument &document) {
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        (void)b.layout();
}
} // namespace

std::unique_ptr<TextDisplay::Built> TextDisplay::build(const SharedText &shared, const QString &shownUnits,
                                                       const QFont &font) {
    auto built = std::make_unique<Built>();
    built->content = shared;
    const std::string &utf8 = shared.str();

    // The document's characters: a line break of the text (CR LF, CR, LF or a paragraph
    // separator) is one "\n"; a line longer than kDisplayLineLength is cut into pieces of about
    // that length (after a blank near the end when there is one, never inside a character) by
    // paragraph separators of ours. And where each block starts in the text (a break of ours stands
    // for nothing of it, CR LF for two units). Read a line at a time from the UTF-8: the whole text
    // is never held as UTF-16 beside the units made of it.
    constexpr int limit = kDisplayLineLength;
    QString &units = built->units;
    // A large text goes into a document of its own as its units are made, a slice at a time: its
    // units are neither kept whole nor compared (a change to it builds a new document).
    const bool large = utf8.size() > kKeepUnitsLimit;
    QTextCursor sink;
    if (large) {
        built->document = std::make_unique<QTextDocument>();
        built->document->setUndoRedoEnabled(false);
        built->document->setDefaultFont(font);
        built->document->setDocumentMargin(kDocumentMargin);
        sink = QTextCursor(built->document.get());
        units.reserve(kSinkSlice + 2 * limit);
    } else {
        // A code unit takes at least one byte: the bytes bound the units from above.
        units.reserve(static_cast<qsizetype>(utf8.size() + utf8.size() / limit + 1));
    }
    built->blockStarts.push_back(0);
    const auto *bytes = reinterpret_cast<const unsigned char *>(utf8.data());
    const std::size_t size = utf8.size();
    // The length in bytes of the block separator at `k`, 0 when there is none.
    const auto separatorAt = [&](std::size_t k) -> int {
        const unsigned char b = bytes[k];
        if (b == '\n' || b == '\r')
            return 1;
        if (b == 0xE2 && k + 2 < size && bytes[k + 1] == 0x80 && bytes[k + 2] == 0xA9)
            return 3; // U+2029
        if (b == 0xEF && k + 2 < size && bytes[k + 1] == 0xB7 && (bytes[k + 2] == 0x90 || bytes[k + 2] == 0x91))
            return 3; // U+FDD0, U+FDD1
        return 0;
    };
    // Short lines share a block, a line separator of ours between them, up to that length: a
    // block of the document costs memory (its layout above all) whatever its length. A line whose
    // hash says so ends its block, so that a change regroups only the lines up to the next such line
    // and a keystroke stays a small change of the document. CR LF always ends a block (it stands for
    // two units of the text, a block's characters for one each).
    int at = 0;          // in UTF-16 code units of the text
    int blockLength = 0; // units of the block being filled
    bool mayJoin = false; // the line before may have the next one in its block
    for (std::size_t i = 0;;) {
        std::size_t lineEnd = i;
        int separator = 0;
        while (lineEnd < size && (separator = separatorAt(lineEnd)) == 0)
            ++lineEnd;
        const QString t = QString::fromUtf8(utf8.data() + i, static_cast<qsizetype>(lineEnd - i));
        const int n = static_cast<int>(t.size());
        if (i > 0) {
            if (mayJoin && blockLength + 1 + n <= limit) {
                units += QChar::LineSeparator;
                ++blockLength;
            } else {
                units += u'\n';
                built->blockStarts.push_back(at);
                blockLength = 0;
            }
        }
        int p = 0;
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
            units.append(QStringView(t).mid(p, cut - p));
            units += QChar::ParagraphSeparator;
            built->blockStarts.push_back(at + cut);
            p = cut;
            blockLength = 0;
        }
        units.append(QStringView(t).mid(p));
        blockLength += n - p;
        at += n;
        if (large && (units.size() >= kSinkSlice || lineEnd >= size)) {
            sink.insertText(units);
            units.resize(0);
        }
        if (lineEnd >= size)
            break;
        const bool crlf = bytes[lineEnd] == '\r' && lineEnd + 1 < size && bytes[lineEnd + 1] == '\n';
        mayJoin = !crlf && p == 0 && (qHash(t) & 3) != 3;
        at += crlf ? 2 : 1;
        i = lineEnd + static_cast<std::size_t>(crlf ? 2 : separator);
    }
    built->length = at;
    if (large) {
        units = QString();
        prepareLayout(*built->document);
        return built;
    }

    // The shown document changes where the two differ; a change of many characters (or the first
    // text) makes a document of its own here, off the main thread.
    const qsizetype common = std::min(units.size(), shownUnits.size());
    qsizetype prefix = 0;
    while (prefix < common && units[prefix] == shownUnits[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < common - prefix &&
           units[units.size() - 1 - suffix] == shownUnits[shownUnits.size() - 1 - suffix])
        ++suffix;
    const qsizetype removed = shownUnits.size() - prefix - suffix;
    const qsizetype inserted = units.size() - prefix - suffix;
    if (shownUnits.isEmpty() || removed + inserted > kEditInPlaceLimit) {
        built->document = std::make_unique<QTextDocument>();
        QTextDocument &document = *built->document;
        document.setUndoRedoEnabled(false);
        document.setDefaultFont(font);
        document.setDocumentMargin(kDocumentMargin);
        document.setPlainText(units);
        prepareLayout(document);
    } else {
        built->from = static_cast<int>(prefix);
        built->removed = static_cast<int>(removed);
        built->inserted = units.mid(prefix, inserted);
    }
    return built;
}

void TextDisplay::setContent(const SharedText &text, std::vector<TextSpan> spans) {
    m_content = text;
    const std::uint64_t generation = ++m_generation;
    m_latest->store(generation);
    if (text.sizeHint() <= kBuildInPlaceLimit) {
        auto built = build(text, m_units, font());
        showBuilt(*built, std::move(spans));
        m_shownGeneration = generation;
        return;
    }
    QThread *mainThread = thread();
    QPointer<TextDisplay> self(this);
    // What the document holds now: no other text is shown before this one is, or is dropped.
    TW_HANDING_OVER(m_latest.get());
    QThreadPool::globalInstance()->start([text, units = m_units, font = font(), generation, latest = m_latest,
                                          mainThread, self, spans = std::move(spans)]() mutable {
        TW_TAKING_OVER(latest.get());
        if (latest->load() != generation)
            return;
        std::shared_ptr<Built> built = build(text, units, font);
        units = QString(); // not kept alive longer than needed
        if (latest->load() != generation)
            return;
        QCoreApplication *application = QCoreApplication::instance();
        if (!application) // the application is ending
            return;
        if (built->document)
            built->document->moveToThread(mainThread);
        TW_HANDING_OVER(built.get());
        // Posted to the application, which outlives every view: the view itself may be gone by then.
        QMetaObject::invokeMethod(
            application,
            [self, generation, built = std::move(built), spans = std::move(spans)]() mutable {
                TW_TAKING_OVER(built.get());
                if (!self || self->m_generation != generation)
                    return;
                self->showBuilt(*built, std::move(spans));
                self->m_shownGeneration = generation;
                emit self->contentShown();
            },
            Qt::QueuedConnection);
    });
}

QString TextDisplay::shownText() const {
    const std::string &text = m_shown.str();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void TextDisplay::showBuilt(Built &built, std::vector<TextSpan> spans) {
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
    } else if (built.removed > 0 || !built.inserted.isEmpty()) {
        // Only what changed: the rest of the document keeps its blocks and their layout.
        QTextCursor cursor(document());
        cursor.setPosition(built.from);
        cursor.setPosition(built.from + built.removed, QTextCursor::KeepAnchor);
        cursor.insertText(built.inserted);
    }
    verticalScrollBar()->setValue(scrolled);
    // The text shown until now may be the last reference to megabytes: freed away from the window's
    // thread, as the document is.
    if (m_shown.sizeHint() > kBuildInPlaceLimit)
        QThreadPool::globalInstance()->start([old = std::exchange(m_shown, SharedText())] {});
    m_shown = std::move(built.content);
    m_shownLength = built.length;
    m_units = std::move(built.units);
    m_blockStarts = std::move(built.blockStarts);
    m_spans = std::move(spans);
    viewport()->update();
}

template <class F>
std::vector<TextSpan> TextDisplay::forEachVisibleHighlight(const QRect &area, F &&f) const {
    std::vector<TextSpan> pieces;
    if (m_spans.empty())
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
        auto span = std::lower_bound(m_spans.begin(), m_spans.end(), from,
                                     [](const TextSpan &s, int at) { return s.start + s.length <= at; });
        const QTextLayout *layout = block.layout();
        for (; span != m_spans.end() && span->start < to; ++span) {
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
    if (!m_spans.empty()) {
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
