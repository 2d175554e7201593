#include "ui/ToolViewSupport.h"

#include "base/Executor.h"
#include "platform_qt/QtScheduler.h"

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

#include <algorithm>
#include <atomic>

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

// The characters at which a plain text document starts a new block (CR LF counts once).
bool isBlockSeparator(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) ||
           c == QChar(0xFDD1);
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

std::unique_ptr<TextDisplay::Built> TextDisplay::build(const SharedText &shared, const QString &shownUnits,
                                                       const QFont &font) {
    auto built = std::make_unique<Built>();
    built->content = shared;
    const std::string &utf8 = shared.str();
    const QString t = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    built->length = static_cast<int>(t.size());

    // The document's characters: a line break of the text (CR LF, CR, LF or a paragraph
    // separator) is one "\n"; a line longer than kDisplayLineLength is cut into pieces of about
    // that length (after a blank near the end when there is one, never inside a character) by
    // paragraph separators of ours. And where each block starts in the text (a break of ours stands
    // for nothing of it, CR LF for two units).
    constexpr int limit = kDisplayLineLength;
    QString &units = built->units;
    units.reserve(t.size() + t.size() / limit + 1);
    built->blockStarts.push_back(0);
    const int n = static_cast<int>(t.size());
    for (int i = 0;;) {
        int lineEnd = i;
        while (lineEnd < n && !isBlockSeparator(t[lineEnd]))
            ++lineEnd;
        int p = i;
        while (lineEnd - p > limit) {
            int at = p + limit;
            for (int k = at; k > at - limit / 5; --k) {
                if (t[k - 1] == u' ') {
                    at = k;
                    break;
                }
            }
            while (at > p + 1 && (t[at].isLowSurrogate() || t[at].isMark()))
                --at;
            units.append(QStringView(t).mid(p, at - p));
            units += QChar::ParagraphSeparator;
            built->blockStarts.push_back(at);
            p = at;
        }
        units.append(QStringView(t).mid(p, lineEnd - p));
        if (lineEnd >= n)
            break;
        const bool crlf = t[lineEnd] == u'\r' && lineEnd + 1 < n && t[lineEnd + 1] == u'\n';
        units += u'\n';
        i = lineEnd + (crlf ? 2 : 1);
        built->blockStarts.push_back(i);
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
    QtScheduler *main = &QtScheduler::mainThread();
    QPointer<TextDisplay> self(this);
    // What the document holds now: no other text is shown before this one is, or is dropped.
    builders().execute([text, units = m_units, font = font(), generation, latest = m_latest, mainThread, main, self,
                        spans = std::move(spans)]() mutable {
        if (latest->load() != generation)
            return;
        std::shared_ptr<Built> built = build(text, units, font);
        units = QString(); // not kept alive longer than needed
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

void TextDisplay::showBuilt(Built &built, std::vector<TextSpan> spans) {
    // A new text keeps the place the reader scrolled to (a keystroke at the end of a long text
    // leaves the end in view).
    const int scrolled = verticalScrollBar()->value();
    if (built.document) {
        QTextDocument *document = built.document.release();
        document->setParent(this);
        document->setDocumentLayout(new QPlainTextDocumentLayout(document));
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
            pieces.push_back({from + start, end - start});
            const QTextLine first = layout->lineForTextPosition(start);
            for (int i = first.isValid() ? first.lineNumber() : 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                if (line.textStart() >= end)
                    break;
                const int a = std::max(start, line.textStart());
                const int b = std::min(end, line.textStart() + line.textLength());
                if (a >= b)
                    continue;
                const qreal x1 = line.cursorToX(a), x2 = line.cursorToX(b);
                f(QRectF(QPointF(std::min(x1, x2), line.y()),
                         QPointF(std::max(x1, x2), line.y() + line.height()))
                      .translated(box.topLeft()));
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
