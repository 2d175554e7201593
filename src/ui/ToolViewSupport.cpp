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

// `text` with a paragraph break put into every line longer than `limit` code units, after a blank
// near the limit when there is one, never inside a character. `breaks` gets the offsets in `text`
// before which a break was put.
QString splitLongLines(const QString &text, int limit, std::vector<int> &breaks) {
    QString out;
    int lineStart = 0, copied = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (isBlockSeparator(text[i])) {
            lineStart = i + 1;
            continue;
        }
        if (i - lineStart < limit)
            continue;
        int at = i;
        for (int k = i; k > i - limit / 5; --k) {
            if (text[k - 1] == u' ') {
                at = k;
                break;
            }
        }
        while (at > lineStart + 1 && (text[at].isLowSurrogate() || text[at].isMark()))
            --at;
        if (out.isEmpty())
            out.reserve(text.size() + text.size() / limit + 1);
        out.append(QStringView(text).mid(copied, at - copied));
        out.append(QChar::ParagraphSeparator);
        copied = at;
        lineStart = at;
        breaks.push_back(at);
    }
    if (breaks.empty())
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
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
    std::unique_ptr<QTextDocument> document;
    QString text;
    std::vector<int> blockStarts;
};

TextDisplay::TextDisplay(QWidget *parent)
    : QPlainTextEdit(parent), m_latest(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    styleToolEditor(this);
    m_blockStarts = {0};
}

TextDisplay::~TextDisplay() {
    m_latest->store(0); // work still under way is for nobody
}

std::unique_ptr<TextDisplay::Built> TextDisplay::build(const std::string &text, const QFont &font) {
    auto built = std::make_unique<Built>();
    built->text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::vector<int> breaks;
    const QString shown = splitLongLines(built->text, kDisplayLineLength, breaks);
    built->document = std::make_unique<QTextDocument>();
    QTextDocument &document = *built->document;
    document.setUndoRedoEnabled(false);
    document.setDefaultFont(font);
    document.setDocumentMargin(kDocumentMargin);
    document.setPlainText(shown);

    // Where each block starts in the text: after the block's own characters comes either a break of
    // ours (nothing of the text) or a separator of the text (two units for CR LF).
    const QString &t = built->text;
    std::size_t nextBreak = 0;
    int at = 0;
    built->blockStarts.reserve(static_cast<std::size_t>(document.blockCount()));
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        built->blockStarts.push_back(at);
        at += block.length() - 1;
        if (nextBreak < breaks.size() && breaks[nextBreak] == at) {
            ++nextBreak;
            continue;
        }
        if (at < t.size())
            at += t[at] == u'\r' && at + 1 < t.size() && t[at + 1] == u'\n' ? 2 : 1;
    }
    return built;
}

void TextDisplay::setContent(const std::string &text, std::vector<TextSpan> spans) {
    m_content = text;
    const std::uint64_t generation = ++m_generation;
    m_latest->store(generation);
    if (text.size() <= kBuildInPlaceLimit) {
        auto built = build(text, font());
        showBuilt(*built, std::move(spans));
        m_shownGeneration = generation;
        return;
    }
    QThread *mainThread = thread();
    QPointer<TextDisplay> self(this);
    TW_HANDING_OVER(m_latest.get());
    QThreadPool::globalInstance()->start([text, font = font(), generation, latest = m_latest, mainThread,
                                          self, spans = std::move(spans)]() mutable {
        TW_TAKING_OVER(latest.get());
        if (latest->load() != generation)
            return;
        std::shared_ptr<Built> built = build(text, font);
        if (latest->load() != generation)
            return;
        QCoreApplication *application = QCoreApplication::instance();
        if (!application) // the application is ending
            return;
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

void TextDisplay::showBuilt(Built &built, std::vector<TextSpan> spans) {
    QTextDocument *document = built.document.release();
    document->setParent(this);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    QPointer<QTextDocument> previous = this->document();
    // A new text keeps the place the reader scrolled to (a keystroke at the end of a long text
    // leaves the end in view).
    const int scrolled = verticalScrollBar()->value();
    setDocument(document);
    verticalScrollBar()->setValue(scrolled);
    if (previous && previous != document && previous->parent() == this)
        delete previous;
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_shownText = std::move(built.text);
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
        return static_cast<int>(m_shownText.size());
    return std::min(m_blockStarts[number] + (documentPosition - block.position()),
                    static_cast<int>(m_shownText.size()));
}

// What is copied is the text as it was given: the breaks put into long lines are not part of it.
QMimeData *TextDisplay::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto *data = new QMimeData;
    if (cursor.hasSelection()) {
        const int start = toTextOffset(cursor.selectionStart());
        data->setText(m_shownText.mid(start, toTextOffset(cursor.selectionEnd()) - start));
    }
    return data;
}

} // namespace tw::ui
