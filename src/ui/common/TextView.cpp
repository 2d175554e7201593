#include "ui/common/TextView.h"

#include "ui/common/TextKeys.h"
#include "ui/common/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>
#include <limits>

namespace tw::ui {

namespace {

// Text offered to the clipboards, read only when another program (or this one) asks for it.
class LazyText : public QMimeData {
public:
    explicit LazyText(std::function<QString()> read) : m_read(std::move(read)) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString &format) const override { return format == QLatin1String("text/plain"); }

protected:
    QVariant retrieveData(const QString &format, QMetaType type) const override {
        if (format != QLatin1String("text/plain"))
            return {};
        if (!m_text)
            m_text = m_read();
        if (type.id() == QMetaType::QByteArray)
            return m_text->toUtf8();
        return *m_text;
    }

private:
    std::function<QString()> m_read;
    mutable std::optional<QString> m_text;
};

QAccessibleInterface *accessibleTextView(const QString &key, QObject *object);

// `text` as an editable text, read in place (a paste of megabytes is not copied first).
tw::ChunkedText chunked(QStringView text) {
    return tw::ChunkedText::fromUtf16(
        std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size())));
}

} // namespace

// The lines of the editable text: its own index of blocks answers every question.
class TextView::EditableLines : public TextLines {
public:
    explicit EditableLines(const tw::ChunkedText &text) : m_text(text) {}
    qsizetype length() const override { return m_text.size(); }
    int lineCount() const override { return int(m_text.lineCount()); }
    qsizetype lineStart(int line) const override { return m_text.lineStart(line); }
    qsizetype lineEnd(int line) const override { return m_text.lineEnd(line); }
    int lineOf(qsizetype offset) const override { return int(m_text.lineOf(offset)); }
    bool splitsPair(qsizetype offset) const override { return m_text.splitsPair(offset); }
    void visitLongLines(int from, int to, qsizetype over,
                        const std::function<void(int, qsizetype)> &visit) const override {
        from = std::max(0, from);
        to = std::min(to, lineCount() - 1);
        // The starts of a batch of lines are found in one pass over the text.
        constexpr int kBatch = 4096;
        for (int first = from; first <= to; first += kBatch) {
            const int count = std::min(kBatch, to - first + 1);
            const std::vector<std::int64_t> starts = m_text.lineStarts(first, count + 1);
            for (int k = 0; k < count; ++k) {
                const qsizetype end =
                    std::size_t(k) + 1 < starts.size() ? starts[std::size_t(k) + 1] - 1 : length();
                if (end - starts[std::size_t(k)] > over)
                    visit(first + k, end - starts[std::size_t(k)]);
            }
        }
    }
    QString text(qsizetype from, qsizetype to) const override {
        QString out(std::max<qsizetype>(0, to - from), Qt::Uninitialized);
        QChar *at = out.data();
        QStringDecoder utf8(QStringDecoder::Utf8);
        m_text.forEachPiece(from, to, [&](std::string_view piece) {
            at = utf8.appendToBuffer(at, QByteArrayView(piece.data(), qsizetype(piece.size())));
        });
        out.truncate(at - out.constData());
        return out;
    }

private:
    const tw::ChunkedText &m_text;
};

TextView::TextView(QWidget *parent)
    : QAbstractScrollArea(parent), m_editable(std::make_unique<EditableLines>(m_text)),
      m_lines(m_editable.get()), m_layouts([this] { return wrapWidth(); }),
      m_spans(std::make_shared<const std::vector<TextSpan>>()) {
    m_layouts.setLines(m_lines);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // Opaque: the view paints its own background, and nothing under it is painted.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setBackgroundRole(QPalette::Base);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    fontChanged();
    verticalScrollBar()->setSingleStep(1);
    static const bool accessible = (QAccessible::installFactory(accessibleTextView), true);
    (void)accessible;
}

TextView::~TextView() = default;

// ---- fonts, margins and modes ----

void TextView::fontChanged() {
    // A row's height as Qt's editor lays one out: the font's ascent, descent and leading.
    QTextLayout probe(QStringLiteral("x"), font());
    probe.beginLayout();
    QTextLine row = probe.createLine();
    row.setLeadingIncluded(true);
    probe.endLayout();
    m_rowHeight = std::max<qreal>(1, row.height());
    m_charWidth = std::max<qreal>(1, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('x')));
    horizontalScrollBar()->setSingleStep(int(std::ceil(m_charWidth)) * 2);
    m_layouts.setFont(font(), m_rowHeight, m_charWidth);
    updateScrollBars();
    viewport()->update();
}

void TextView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange)
        fontChanged();
    QAbstractScrollArea::changeEvent(event);
}

void TextView::setTabStopDistance(qreal distance) {
    m_tabStop = distance;
    m_layouts.setTabStop(distance);
    viewport()->update();
}

void TextView::setWrapsLines(bool wrap) {
    m_wrap = wrap;
    setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    m_topRow = 0;
    m_layouts.setWraps(wrap);
    updateScrollBars();
    viewport()->update();
}

void TextView::setMargin(int margin) {
    m_margin = margin;
    dropLayouts();
    updateScrollBars();
    viewport()->update();
}

void TextView::setReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
    viewport()->update();
}

void TextView::setHighlights(std::shared_ptr<const std::vector<TextSpan>> spans) {
    m_spans = spans ? std::move(spans) : std::make_shared<const std::vector<TextSpan>>();
    viewport()->update();
}

// ---- the text ----

QString TextView::textOf(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, size());
    to = std::clamp<qsizetype>(to, from, size());
    return m_lines->text(from, to);
}

void TextView::setText(tw::ChunkedText text) {
    const bool wasModified = isModified();
    m_history.clear();
    m_text = std::move(text);
    m_lines = m_editable.get();
    m_layouts.setLines(m_lines);
    ++m_revision;
    m_anchor = m_position = 0;
    userActed();
    m_goalX = -1;
    m_pageY.reset();
    m_clickedWord.reset();
    m_clickedLine.reset();
    m_preedit.clear();
    dropLayouts();
    m_longestLine = 0;
    updateLongestLine(0, lineCount() - 1);
    m_topRow = 0;
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    emit textChanged();
    emit selectionChanged();
    modifiedMaybeChanged(wasModified);
}

void TextView::showLines(const TextLines *lines) {
    m_lines = lines ? lines : m_editable.get();
    const int top = topPiece(), row = m_topRow;
    m_layouts.setLines(m_lines);
    m_anchor = clampOffset(m_anchor);
    m_position = clampOffset(m_position);
    m_clickedWord.reset();
    m_clickedLine.reset();
    m_longestLine = 0;
    if (!m_wrap)
        updateLongestLine(0, lineCount() - 1);
    updateScrollBars();
    // The place scrolled to stays (a long text growing at its end keeps the end in view).
    QScrollBar *bar = verticalScrollBar();
    const int piece = std::min(top, bar->maximum());
    {
        const QSignalBlocker block(bar);
        bar->setValue(piece);
    }
    m_topRow = !m_wrap                  ? 0
               : piece < bar->maximum() ? std::min(row, rowsOf(piece) - 1)
               : piece == top           ? std::min(row, m_lastTopRow)
                                        : m_lastTopRow;
    viewport()->update();
    updateMicroFocus();
    updateBlink();
}

void TextView::updateLongestLine(int from, int to) {
    if (m_wrap)
        return;
    m_lines->visitLongLines(from, to, m_longestLine,
                            [&](int, qsizetype length) { m_longestLine = std::max(m_longestLine, length); });
}

qsizetype TextView::clampOffset(qsizetype offset) const {
    offset = std::clamp<qsizetype>(offset, 0, size());
    // Never inside a line break of two units, never between the halves of a surrogate pair.
    const int line = m_lines->lineOf(offset);
    if (offset > m_lines->lineEnd(line))
        return m_lines->lineEnd(line);
    if (m_lines->splitsPair(offset))
        return offset - 1;
    return offset;
}

// ---- pieces and their layouts ----

qreal TextView::wrapWidth() const {
    return std::max(1, viewport()->width() - 2 * m_margin);
}

int TextView::rowsOf(int piece) const {
    return m_wrap ? std::max(1, layoutOf(piece).layout->lineCount()) : 1;
}

qreal TextView::heightOf(int piece) const {
    if (!m_wrap)
        return m_rowHeight;
    const QTextLayout &layout = *layoutOf(piece).layout;
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    return last.y() + last.height();
}

int TextView::topPiece() const {
    return verticalScrollBar()->value();
}

int TextView::topLine() const {
    return m_wrap ? m_layouts.lineOfPiece(topPiece()) : topPiece();
}

qreal TextView::topMargin() const {
    // As in Qt's editor, the margin above the text scrolls away with the first line.
    return topPiece() == 0 && m_topRow == 0 ? m_margin : 0;
}

qreal TextView::pieceTop(int piece) const {
    const int top = topPiece();
    if (!m_wrap)
        return (piece - top) * m_rowHeight + topMargin();
    if (piece < top)
        return -viewport()->height() - 1;
    const QTextLayout &first = *layoutOf(top).layout;
    qreal y = topMargin() - first.lineAt(std::min(m_topRow, first.lineCount() - 1)).y();
    for (int p = top; p < piece; ++p) {
        y += heightOf(p);
        if (y > viewport()->height())
            return viewport()->height() + 1;
    }
    return y;
}

qsizetype TextView::hit(int piece, const Layout &l, int row, qreal x) const {
    const QTextLine line = l.layout->lineAt(row);
    const qsizetype at = l.from + line.xToCursor(x - l.x);
    // The last row of a piece a line goes on after is a wrapped row: its end shows on the next row,
    // so a place past it stays before its last character, as on Qt's wrapped rows.
    if (m_wrap && at == l.to && at > l.from && row + 1 == l.layout->lineCount() &&
        l.to < lineEnd(m_layouts.lineOfPiece(piece)))
        return previousCharacter(at);
    return at;
}

QPointF TextView::textOrigin() const {
    return {qreal(m_margin - horizontalScrollBar()->value()), pieceTop(0)};
}

void TextView::updateScrollBars() {
    QScrollBar *v = verticalScrollBar();
    const qreal height = viewport()->height();
    if (!m_wrap) {
        const int n = lineCount();
        // As Qt's editor counts them: the lines that fit at the bottom, the last with the margin
        // below it, in whole pixels, under the margin above.
        const int row = std::max(1, int(m_rowHeight));
        const int room = int(height) - m_margin - 1 - (row + m_margin);
        const int fromBottom = room < 0 ? 1 : 1 + room / row;
        const int max = std::max(0, n - fromBottom);
        const int page = std::max(1, fromBottom);
        v->setPageStep(page);
        v->setRange(0, max);
        QScrollBar *h = horizontalScrollBar();
        const int width = int(std::ceil(qreal(m_longestLine) * m_charWidth)) + 2 * m_margin + 2;
        h->setPageStep(viewport()->width());
        h->setRange(0, std::max(0, width - viewport()->width()));
        return;
    }
    // Wrapped: the last piece the view may start with, the one from which the rest fills the
    // viewport, and the rows of it scrolled past when the end of the text is at the bottom.
    const qreal inside = height - 2 * m_margin;
    int last = pieceCount() - 1;
    qreal filled = heightOf(last);
    while (last > 0 && filled < inside)
        filled += heightOf(--last);
    m_lastTopRow = 0;
    const QTextLayout &layout = *layoutOf(last).layout;
    for (qreal over = filled - inside; over > 0.5 && m_lastTopRow + 1 < layout.lineCount(); ++m_lastTopRow)
        over -= layout.lineAt(m_lastTopRow).height();
    v->setPageStep(std::max(1, int(inside / QFontMetricsF(font()).lineSpacing())));
    v->setRange(0, std::max(0, last));
}

void TextView::setTop(int piece, int row) {
    QScrollBar *bar = verticalScrollBar();
    piece = std::clamp(piece, 0, bar->maximum());
    const bool moved = piece != bar->value() || row != m_topRow;
    {
        const QSignalBlocker block(bar);
        bar->setValue(piece);
    }
    m_topRow = row;
    if (moved) {
        viewport()->update();
        updateMicroFocus();
        updateBlink();
        emit scrolled();
    }
}

void TextView::scrollRows(int rows) {
    if (!m_wrap) {
        verticalScrollBar()->setValue(verticalScrollBar()->value() + rows);
        return;
    }
    int piece = topPiece(), row = m_topRow;
    const int last = verticalScrollBar()->maximum();
    for (; rows > 0; --rows) {
        if (piece == last ? row < m_lastTopRow : row + 1 < rowsOf(piece))
            ++row;
        else if (piece < last)
            ++piece, row = 0;
        else
            break;
    }
    for (; rows < 0; ++rows) {
        if (row > 0)
            --row;
        else if (piece > 0)
            --piece, row = rowsOf(piece) - 1;
        else
            break;
    }
    setTop(piece, row);
}

void TextView::scrollContentsBy(int, int) {
    // The scroll bar moved: at its end, the end of the text is at the bottom.
    if (m_wrap)
        m_topRow = topPiece() == verticalScrollBar()->maximum() ? m_lastTopRow : 0;
    viewport()->update();
    updateMicroFocus();
    updateBlink();
    emit scrolled();
}

void TextView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    if (m_wrap) {
        dropLayouts();
        updateScrollBars();
        m_topRow = std::min(m_topRow, rowsOf(topPiece()) - 1);
    } else {
        updateScrollBars();
    }
    updateBlink();
}

void TextView::ensureVisible(qsizetype offset) {
    offset = clampOffset(offset);
    const int line = lineOf(offset);
    QScrollBar *bar = verticalScrollBar();
    if (!m_wrap) {
        const int top = bar->value();
        if (line < top) {
            bar->setValue(line);
        } else if ((line - top + 1) * m_rowHeight + topMargin() > viewport()->height()) {
            // The caret's line at the bottom, as many above it as fit.
            const int fit = std::max(1, int(viewport()->height() / m_rowHeight));
            bar->setValue(line - fit + 1);
        }
        // Horizontally: a quarter of the width more than needed, so that typing on does not scroll
        // again at once. The range counts every character as wide as an "x": a line of wide
        // characters or tabs may reach further, and the caret on it must still come into view.
        const QRect caret = cursorRect(offset);
        QScrollBar *h = horizontalScrollBar();
        const int width = viewport()->width();
        h->setMaximum(std::max(h->maximum(), h->value() + caret.right() + m_margin + 1 - width));
        if (caret.left() < m_margin)
            h->setValue(h->value() - (m_margin - caret.left()) - width / 4);
        else if (caret.right() > width - m_margin)
            h->setValue(h->value() + caret.right() - (width - m_margin) + width / 4);
        return;
    }
    const int piece = m_layouts.pieceOf(offset);
    const qreal top = pieceTop(piece);
    const Layout &here = layoutOf(piece);
    const QTextLine caretRow = here.layout->lineForTextPosition(int(offset - here.from));
    const int row = caretRow.isValid() ? caretRow.lineNumber() : 0;
    const qreal rowTop = here.layout->lineAt(row).y(), rowHeight = here.layout->lineAt(row).height();
    if (piece < topPiece() || (piece == topPiece() && row < m_topRow)) {
        setTop(piece, piece == std::min(piece, bar->maximum()) ? row : 0);
        return;
    }
    if (top <= viewport()->height() && top + rowTop + rowHeight <= viewport()->height() - m_margin)
        return;
    // The row at the bottom: the top goes back from it by a viewport's height.
    const qreal height = viewport()->height() - 2 * m_margin;
    int p = piece, r = row;
    qreal filled = rowHeight;
    for (;;) {
        int pp = p, pr = r - 1;
        if (pr < 0) {
            if (p == 0)
                break;
            pp = p - 1;
            pr = rowsOf(pp) - 1;
        }
        const qreal h = layoutOf(pp).layout->lineAt(pr).height();
        if (filled + h > height)
            break;
        filled += h;
        p = pp, r = pr;
    }
    setTop(p, std::min(p, bar->maximum()) == p ? r : 0);
}

QRect TextView::cursorRect(qsizetype offset) const {
    offset = clampOffset(offset);
    const int piece = pieceOf(offset);
    const qreal top = pieceTop(piece);
    if (m_wrap && (piece < topPiece() || top > viewport()->height()))
        return {};
    const Layout &l = layoutOf(piece, offset);
    const QTextLine row = l.layout->lineForTextPosition(int(offset - l.from));
    if (!row.isValid())
        return {};
    const qreal x = (m_wrap ? m_margin : textOrigin().x()) + l.x + row.cursorToX(int(offset - l.from));
    // Rounded to the nearest pixel, as a box given in fractions of one is placed.
    return QRect(qRound(x), qRound(top + row.y()), 1, qRound(row.height()));
}

qsizetype TextView::offsetAt(QPoint point) const {
    int piece = topPiece();
    qreal y = pieceTop(piece);
    if (!m_wrap) {
        piece = int(std::floor((point.y() - topMargin()) / m_rowHeight)) + topPiece();
        if (piece >= lineCount())
            return size(); // below the text: its end
        piece = std::max(0, piece);
        y = pieceTop(piece);
    } else {
        for (;; ++piece) {
            if (piece + 1 >= pieceCount()) {
                if (point.y() >= y + heightOf(piece))
                    return size();
                break;
            }
            const qreal h = heightOf(piece);
            if (point.y() < y + h)
                break;
            y += h;
        }
    }
    const qreal x = point.x() - (m_wrap ? m_margin : textOrigin().x());
    const Layout &l =
        layoutOf(piece, m_wrap ? -1 : lineStart(piece) + qsizetype(std::max<qreal>(0, x) / m_charWidth));
    const QTextLayout &layout = *l.layout;
    int row = 0;
    while (row + 1 < layout.lineCount() && point.y() >= y + layout.lineAt(row + 1).y())
        ++row;
    if (m_wrap && piece == topPiece())
        row = std::max(row, std::min(m_topRow, layout.lineCount() - 1));
    return hit(piece, l, row, x);
}

// ---- painting ----

void TextView::paintEvent(QPaintEvent *event) {
    QPainter painter(viewport());
    const QPalette &pal = palette();
    const QRect area = event->rect();
    painter.fillRect(area, pal.base());
    const bool focused = hasFocus();
    const QPalette::ColorGroup group = focused ? QPalette::Active : QPalette::Inactive;
    const qsizetype selStart = selectionStart(), selEnd = selectionEnd();
    const int caretPiece = pieceOf(m_position);
    const int dropPiece = m_dropAt ? pieceOf(*m_dropAt) : -1;
    const qreal originX = m_wrap ? m_margin : textOrigin().x();
    const std::vector<TextSpan> &spans = *m_spans;
    const QColor accent = Theme::accent();
    painter.setPen(pal.text().color());
    int piece = topPiece();
    if (!m_wrap)
        piece = std::max(piece, piece + int((area.top() - topMargin()) / m_rowHeight));
    for (qreal y = pieceTop(piece); piece < pieceCount() && y <= area.bottom(); ++piece) {
        const qreal height = heightOf(piece);
        if (y + height < area.top()) {
            y += height;
            continue;
        }
        const int line = m_wrap ? m_layouts.lineOfPiece(piece) : piece;
        const qsizetype near =
            lineStart(line) +
            qsizetype((horizontalScrollBar()->value() + viewport()->width() / 2) / m_charWidth);
        const Layout &l = layoutOf(piece, piece == caretPiece ? m_position : near);
        // The input method's composition is shown in a layout of its own, never kept.
        std::unique_ptr<QTextLayout> composing;
        QTextLayout *layout = l.layout.get();
        if (piece == caretPiece && focused && !m_preedit.isEmpty()) {
            composing = std::make_unique<QTextLayout>(layout->text(), font());
            composing->setTextOption(layout->textOption());
            composing->setPreeditArea(int(m_position - l.from), m_preedit);
            m_layouts.layOut(*composing);
            layout = composing.get();
        }
        const QPointF at(originX + l.x, y);
        // Highlights first, under the text.
        auto span =
            std::lower_bound(spans.begin(), spans.end(), l.from,
                             [](const TextSpan &s, qsizetype from) { return s.start + s.length <= from; });
        for (; span != spans.end() && span->start < l.to; ++span) {
            const int a = int(std::max<qsizetype>(span->start, l.from) - l.from);
            const int b = int(std::min<qsizetype>(span->start + span->length, l.to) - l.from);
            for (int i = 0; i < layout->lineCount() && a < b; ++i) {
                const QTextLine row = layout->lineAt(i);
                const int x = std::max(a, row.textStart()),
                          z = std::min(b, row.textStart() + row.textLength());
                if (x >= z)
                    continue;
                const qreal x1 = row.cursorToX(x), x2 = row.cursorToX(z);
                painter.fillRect(QRectF(QPointF(at.x() + std::min(x1, x2), at.y() + row.y()),
                                        QPointF(at.x() + std::max(x1, x2), at.y() + row.y() + row.height())),
                                 accent);
            }
        }
        QList<QTextLayout::FormatRange> formats;
        if (selStart != selEnd && selStart <= l.to && selEnd > l.from) {
            QTextLayout::FormatRange range;
            range.start = int(std::max(selStart, l.from) - l.from);
            range.length = int(std::min(selEnd, l.to) - l.from) - range.start;
            range.format.setBackground(pal.brush(group, QPalette::Highlight));
            range.format.setForeground(pal.brush(group, QPalette::HighlightedText));
            if (range.length > 0)
                formats.push_back(range);
            if (l.to == lineEnd(line) && selEnd > l.to && line + 1 < lineCount()) {
                // The line break is selected too: a box after the line shows it.
                const QTextLine last = layout->lineAt(layout->lineCount() - 1);
                const qreal x = last.cursorToX(int(l.to - l.from));
                painter.fillRect(QRectF(at.x() + x, at.y() + last.y(), m_charWidth, last.height()),
                                 pal.brush(group, QPalette::Highlight));
            }
        }
        layout->draw(&painter, at, formats);
        if (piece == caretPiece && focused && m_caretShown && m_position >= l.from && m_position <= l.to) {
            int column = int(m_position - l.from);
            if (composing)
                column += m_preeditCursor;
            layout->drawCursor(&painter, at, column, 1);
        }
        if (piece == dropPiece && *m_dropAt >= l.from && *m_dropAt <= l.to)
            layout->drawCursor(&painter, at, int(*m_dropAt - l.from), 1);
        y += height;
    }
}

std::vector<TextSpan> TextView::visibleHighlights() const {
    std::vector<TextSpan> pieces;
    const std::vector<TextSpan> &spans = *m_spans;
    if (spans.empty())
        return pieces;
    qreal y = pieceTop(topPiece());
    for (int piece = topPiece(); piece < pieceCount() && y <= viewport()->height(); ++piece) {
        const Layout &l = layoutOf(piece);
        const QTextLayout &layout = *l.layout;
        const qreal lineY = y;
        y += heightOf(piece);
        auto span =
            std::lower_bound(spans.begin(), spans.end(), l.from,
                             [](const TextSpan &s, qsizetype from) { return s.start + s.length <= from; });
        for (; span != spans.end() && span->start < l.to; ++span) {
            const int a = int(std::max<qsizetype>(span->start, l.from) - l.from);
            const int b = int(std::min<qsizetype>(span->start + span->length, l.to) - l.from);
            bool seen = false;
            for (int i = 0; i < layout.lineCount() && a < b && !seen; ++i) {
                const QTextLine row = layout.lineAt(i);
                const qreal top = lineY + row.y();
                seen = std::max(a, row.textStart()) < std::min(b, row.textStart() + row.textLength()) &&
                       top + row.height() >= 0 && top <= viewport()->height();
            }
            if (seen)
                pieces.push_back({int(l.from) + a, b - a});
        }
    }
    return pieces;
}

void TextView::updateLines(int first, int last) {
    if (first > last)
        std::swap(first, last);
    if (m_wrap) {
        // The lines' pieces (repainted to the bottom).
        first = m_layouts.firstPiece(std::clamp(first, 0, lineCount() - 1));
        last = m_layouts.firstPiece(std::clamp(last, 0, lineCount() - 1) + 1) - 1;
    }
    const int top = topPiece();
    if (last < top)
        return;
    const qreal y = std::max<qreal>(0, first < top ? 0 : pieceTop(first));
    if (y > viewport()->height())
        return;
    const qreal bottom =
        last >= lineCount() - 1 || m_wrap ? viewport()->height() : pieceTop(last) + heightOf(last);
    viewport()->update(QRect(0, int(std::floor(y)), viewport()->width(), int(std::ceil(bottom - y)) + 1));
}

// ---- the selection ----

void TextView::setSelectionQuietly(qsizetype anchor, qsizetype position) {
    m_anchor = clampOffset(anchor);
    m_position = clampOffset(position);
}

void TextView::repaintSelection(qsizetype oldAnchor, qsizetype oldPosition) {
    const auto lines = {lineOf(oldAnchor), lineOf(oldPosition), lineOf(m_anchor), lineOf(m_position)};
    updateLines(std::min(lines), std::max(lines));
}

void TextView::selectionMoved(qsizetype oldAnchor, qsizetype oldPosition) {
    repaintSelection(oldAnchor, oldPosition);
    updateMicroFocus();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent caret(this, int(m_position));
        QAccessible::updateAccessibility(&caret);
        QAccessibleTextSelectionEvent selection(this, int(selectionStart()), int(selectionEnd()));
        QAccessible::updateAccessibility(&selection);
    }
    emit selectionChanged();
}

void TextView::setSelection(qsizetype anchor, qsizetype position) {
    const qsizetype oldAnchor = m_anchor, oldPosition = m_position;
    setSelectionQuietly(anchor, position);
    // Selected by the program right after its change: what a redo of that change selects.
    if (m_programStepOpen)
        m_history.setProgramSelectionAfter(m_anchor, m_position);
    restartBlink();
    ensureVisible(m_position);
    // Selecting what is selected already moves nothing on screen.
    if (m_anchor == oldAnchor && m_position == oldPosition)
        return;
    selectionMoved(oldAnchor, oldPosition);
}

void TextView::selectAll() {
    // The whole text, the place shown left as it is.
    const qsizetype oldAnchor = m_anchor, oldPosition = m_position;
    m_anchor = 0;
    m_position = size();
    m_goalX = -1;
    if (m_anchor != oldAnchor || m_position != oldPosition) {
        viewport()->update();
        selectionMoved(oldAnchor, oldPosition);
    }
}

void TextView::moveTo(qsizetype position, bool keepAnchor) {
    m_pageY.reset();
    setSelection(keepAnchor ? m_anchor : position, position);
}

void TextView::offerSelection() const {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!hasSelection() || !clipboard->supportsSelection())
        return;
    // Read only when asked for: a selection of megabytes costs nothing until then.
    clipboard->setMimeData(new LazyText(selectionReader(selectionStart(), selectionEnd())),
                           QClipboard::Selection);
}

std::function<QString()> TextView::selectionReader(qsizetype from, qsizetype to) const {
    if (m_lines == m_editable.get())
        return [text = m_text.slice(from, to)] { return QString::fromStdU16String(text.utf16()); };
    return [text = textOf(from, to)] { return text; };
}

void TextView::copy() const {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

// ---- moving ----

std::optional<qsizetype> TextView::verticalMove(qsizetype offset, int rows) {
    int piece = pieceOf(offset);
    int row = 0;
    {
        const Layout &l = layoutOf(piece, offset);
        const QTextLine here = l.layout->lineForTextPosition(int(offset - l.from));
        row = here.isValid() ? here.lineNumber() : 0;
        if (m_goalX < 0)
            m_goalX = here.isValid() ? l.x + here.cursorToX(int(offset - l.from)) : 0;
    }
    for (; rows > 0; --rows) {
        if (row + 1 < rowsOf(piece))
            ++row;
        else if (piece + 1 < pieceCount())
            ++piece, row = 0;
        else
            return std::nullopt;
    }
    for (; rows < 0; ++rows) {
        if (row > 0)
            --row;
        else if (piece > 0)
            --piece, row = rowsOf(piece) - 1;
        else
            return std::nullopt;
    }
    const Layout &l = layoutOf(
        piece, m_wrap ? -1 : lineStart(piece) + qsizetype(std::max<qreal>(0, m_goalX) / m_charWidth));
    return hit(piece, l, row, m_goalX);
}

qreal TextView::xOf(qsizetype offset) const {
    const Layout &l = layoutOf(pieceOf(offset), offset);
    const QTextLine here = l.layout->lineForTextPosition(int(offset - l.from));
    return here.isValid() ? l.x + here.cursorToX(int(offset - l.from)) : 0;
}

qsizetype TextView::rowStart(qsizetype offset) const {
    if (!m_wrap)
        return lineStart(lineOf(offset));
    const Layout &l = layoutOf(pieceOf(offset));
    const QTextLine row = l.layout->lineForTextPosition(int(offset - l.from));
    return l.from + (row.isValid() ? row.textStart() : 0);
}

qsizetype TextView::rowEnd(qsizetype offset) const {
    const int line = lineOf(offset);
    if (!m_wrap)
        return lineEnd(line);
    const Layout &l = layoutOf(pieceOf(offset));
    const QTextLine row = l.layout->lineForTextPosition(int(offset - l.from));
    // The last row of the line's last piece ends with the line; that of another piece is a wrapped row.
    if (!row.isValid() || (row.lineNumber() + 1 >= l.layout->lineCount() && l.to == lineEnd(line)))
        return lineEnd(line);
    // Before the blank the row was wrapped at.
    qsizetype end = l.from + row.textStart() + row.textLength();
    if (end > l.from + row.textStart() && l.layout->text()[end - l.from - 1].isSpace())
        --end;
    return end;
}

void TextView::pageUpDown(bool down, bool select) {
    // As Qt's editor pages: the first row not wholly shown goes to the top (a page back up), and
    // the caret keeps its place on the screen, row by row, where it stood when paging began.
    ensureVisible(m_position);
    if (!m_pageY)
        m_pageY = cursorRect(m_position).top();
    qreal lastY = *m_pageY;
    const qreal height = viewport()->height();
    int shown = 0; // rows wholly shown from the top
    bool atEnd = false;
    {
        int piece = topPiece(), row = m_topRow;
        qreal y = pieceTop(piece) + (m_wrap ? layoutOf(piece).layout->lineAt(row).y() : 0);
        for (;;) {
            const qreal h = m_wrap ? layoutOf(piece).layout->lineAt(row).height() : m_rowHeight;
            if (y + h > height)
                break;
            y += h;
            ++shown;
            if (row + 1 < rowsOf(piece)) {
                ++row;
            } else if (piece + 1 < pieceCount()) {
                ++piece, row = 0;
            } else {
                atEnd = true;
                break;
            }
        }
    }
    if (down) {
        if (atEnd)
            lastY = height;
        else
            scrollRows(std::max(1, shown));
    } else {
        // At the top already: the caret goes to the first row.
        if (topPiece() == 0 && m_topRow == 0)
            lastY = std::numeric_limits<qreal>::lowest();
        // Back by a whole viewport of rows, however few were shown at the end of the text.
        scrollRows(-std::max(1, m_wrap ? shown : int(height / m_rowHeight)));
    }
    if (m_goalX < 0)
        m_goalX = xOf(m_position);
    const qreal goal = m_goalX;
    qsizetype at = m_position;
    bool moved = false;
    for (;;) {
        m_goalX = goal;
        const auto next = verticalMove(at, down ? 1 : -1);
        if (!next)
            break;
        at = *next;
        moved = true;
        const int top = cursorRect(at).top();
        if (down ? top >= lastY : top <= lastY)
            break;
    }
    // With no row to go to, the caret and the selection stay as they are.
    const std::optional<qreal> keep = m_pageY;
    if (moved)
        setSelection(select ? m_anchor : at, at);
    m_pageY = keep;
    m_goalX = goal;
}

void TextView::moveBy(TextCommand command, bool select) {
    using C = TextCommand;
    if (command == C::pageUp || command == C::pageDown) {
        pageUpDown(command == C::pageDown, select);
        if (select)
            offerSelection();
        return;
    }
    const qsizetype p = m_position;
    std::optional<qsizetype> to = p;
    bool vertical = command == C::up || command == C::down;
    // In a line that reads from right to left the arrows go the way they point on the screen:
    // Left on through the text, Right back, and so for words (as in Qt's editor).
    if ((command == C::left || command == C::right || command == C::wordLeft || command == C::wordRight) &&
        rightToLeft(lineOf(p))) {
        command = command == C::left       ? C::right
                  : command == C::right    ? C::left
                  : command == C::wordLeft ? C::wordRight
                                           : C::wordLeft;
    }
    switch (command) {
    case C::right:
        // Without Shift, a selection is left on its side.
        to = !select && hasSelection() ? selectionEnd() : nextCharacter(p);
        break;
    case C::left:
        to = !select && hasSelection() ? selectionStart() : previousCharacter(p);
        break;
    case C::wordRight:
        to = nextWord(p);
        break;
    case C::wordLeft:
        to = previousWord(p);
        break;
    case C::up:
    case C::down:
        to = verticalMove(p, command == C::up ? -1 : 1);
        // With Shift, the first row selects to the start and the last to the end; without, the
        // caret (and the selection) stay.
        if (!to && select) {
            to = command == C::up ? 0 : size();
            vertical = false; // a move to the text's end: the x kept goes with it
        }
        break;
    case C::home:
        to = rowStart(p);
        break;
    case C::end:
        to = rowEnd(p);
        break;
    case C::blockStart:
        to = lineStart(lineOf(p));
        break;
    case C::blockEnd:
        to = lineEnd(lineOf(p));
        break;
    case C::start:
        to = 0;
        break;
    case C::finish:
        to = size();
        break;
    default:
        return;
    }
    const qreal goal = m_goalX;
    if (to)
        moveTo(*to, select);
    else
        ensureVisible(m_position);
    m_goalX = vertical ? goal : -1;
    if (select)
        offerSelection();
}

void TextView::editBy(TextCommand command, const QKeyEvent *e) {
    using C = TextCommand;
    switch (command) {
    case C::backspace:
        eraseTo(previousCodePoint(m_position), true);
        break;
    case C::newParagraph:
        insertBlock(QStringLiteral("\n"));
        break;
    case C::newLine:
        // A line break typed with Shift goes on with the typing, as in Qt's editor.
        insertTyped(QStringLiteral("\n"));
        break;
    case C::undo:
        undo();
        break;
    case C::redo:
        redo();
        break;
    case C::cut:
        cut();
        break;
    case C::paste: {
        // Shift+Control+Insert pastes the primary selection where there is one.
        const bool primary = QGuiApplication::clipboard()->supportsSelection() &&
                             e->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier) &&
                             e->key() == Qt::Key_Insert;
        insertFromMimeData(
            QGuiApplication::clipboard()->mimeData(primary ? QClipboard::Selection : QClipboard::Clipboard),
            -1);
        break;
    }
    case C::erase:
        eraseTo(nextCharacter(m_position), true);
        break;
    case C::eraseWordAfter:
        eraseTo(nextWord(m_position), false);
        break;
    case C::eraseWordBefore:
        eraseTo(previousWord(m_position), false);
        break;
    case C::eraseToLineEnd: {
        // From the anchor to the end of the caret's line (nothing at the end of the line).
        const qsizetype end = lineEnd(lineOf(m_position));
        if (m_anchor != end)
            edit(std::min(m_anchor, end), std::max(m_anchor, end), {}, EditHistory::Kind::block);
        else
            moveTo(end, true); // nothing to erase: the caret still went to the end
        break;
    }
    case C::typed:
        insertTyped(e->text());
        break;
    default:
        break;
    }
}

void TextView::keyPressEvent(QKeyEvent *e) {
    const UserInput input(*this);
    const std::optional<TextKey> key = textKey(e, m_readOnly);
    if (!key) {
        e->ignore();
        return;
    }
    e->accept();
    if (key->command == TextCommand::selectAll) {
        selectAll();
        offerSelection();
    } else if (key->command == TextCommand::copy) {
        copy();
    } else if (!key->edits) {
        moveBy(key->command, key->select);
        restartBlink();
    } else {
        const qsizetype position = m_position;
        const int revision = m_revision;
        editBy(key->command, e);
        // The place on the screen paging keeps is forgotten when the caret moves, as in Qt's
        // editor: an edit that leaves the caret where it was (Delete, Backspace at the text's
        // start) keeps it, but erasing to a word's or the line's end moves Qt's caret there first.
        const bool selectedFirst =
            key->command == TextCommand::eraseWordAfter || key->command == TextCommand::eraseToLineEnd;
        if (m_position != position || (selectedFirst && m_revision != revision))
            m_pageY.reset();
        restartBlink();
    }
}

bool TextView::event(QEvent *e) {
    // Keys the view handles are not taken by shortcuts while it has the focus.
    if (e->type() == QEvent::ShortcutOverride &&
        takesBeforeShortcuts(static_cast<QKeyEvent *>(e), m_readOnly))
        e->accept();
    return QAbstractScrollArea::event(e);
}

bool TextView::focusNextPrevChild(bool next) {
    if (!m_readOnly)
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

// ---- editing and its history ----

void TextView::modifiedMaybeChanged(bool before) {
    if (isModified() != before)
        emit modificationChanged(isModified());
}

void TextView::setModified(bool modified) {
    const bool wasModified = isModified();
    m_history.setClean(!modified);
    modifiedMaybeChanged(wasModified);
}

void TextView::setUndoBudget(std::size_t bytes) {
    m_history.setBudget(bytes);
}

void TextView::change(qsizetype from, qsizetype to, const tw::ChunkedText &inserted, qsizetype anchor,
                      qsizetype position, bool reveal) {
    const qsizetype oldAnchor = m_anchor, oldPosition = m_position;
    const int firstLine = lineOf(from), oldCount = lineCount();
    const int removedLines = lineOf(to) - firstLine;
    m_text.replace(from, to, inserted);
    const int addedLines = lineCount() - oldCount + removedLines;
    ++m_revision;
    m_preedit.clear();
    m_goalX = -1;
    // The word and the line a double or triple click took follow the text, as Qt's editor keeps
    // them (in cursors of the document): a Shift+click later still extends by them.
    const qsizetype added = inserted.size();
    for (auto *range : {&m_clickedWord, &m_clickedLine}) {
        if (!*range)
            continue;
        const auto follow = [&](qsizetype p) {
            p = p < from ? p : p < to ? from : p - (to - from);
            return p >= from ? p + added : p;
        };
        **range = std::pair(follow((*range)->first), follow((*range)->second));
        if ((*range)->first == (*range)->second)
            range->reset();
    }
    m_layouts.shift(firstLine, removedLines, addedLines, from, added - (to - from));
    updateLongestLine(firstLine, firstLine + addedLines);
    // The selection is in place before anyone hears of the change.
    setSelectionQuietly(anchor, position);
    updateScrollBars();
    if (reveal)
        ensureVisible(m_position);
    restartBlink();
    if (addedLines == removedLines)
        updateLines(firstLine, firstLine + addedLines);
    else
        updateLines(firstLine, lineCount() - 1);
    repaintSelection(oldAnchor, oldPosition);
    updateMicroFocus();
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent update(this, int(from), QString(), QString());
        QAccessible::updateAccessibility(&update);
    }
    emit contentsChange(from, to - from, inserted.size());
    emit textChanged();
    if (m_anchor != oldAnchor || m_position != oldPosition)
        emit selectionChanged();
}

void TextView::edit(qsizetype from, qsizetype to, const tw::ChunkedText &inserted, EditHistory::Kind kind) {
    if (m_readOnly || m_lines != m_editable.get())
        return;
    from = clampOffset(from);
    to = std::max(from, clampOffset(to));
    if (from == to && inserted.empty())
        return;
    const bool wasModified = isModified();
    EditHistory::Step step;
    step.at = from;
    step.removed = m_text.slice(from, to);
    step.inserted = inserted;
    step.kind = kind;
    step.endsInserting =
        !inserted.empty() && !inserted.utf8(inserted.size() - 1, inserted.size()).ends_with('\n');
    step.anchorBefore = m_anchor;
    step.positionBefore = m_position;
    step.anchorAfter = step.positionAfter = from + inserted.size();
    change(from, to, inserted, step.positionAfter, step.positionAfter, true);
    m_history.record(std::move(step));
    m_history.trim(undoBudget());
    modifiedMaybeChanged(wasModified);
}

void TextView::replace(qsizetype from, qsizetype to, QStringView inserted) {
    edit(from, to, chunked(inserted), EditHistory::Kind::block);
}

void TextView::replaceAll(const tw::ChunkedText &text) {
    if (m_readOnly || m_lines != m_editable.get())
        return;
    const auto [prefix, suffix] = tw::ChunkedText::commonEnds(m_text, text);
    const qsizetype from = prefix, to = m_text.size() - suffix;
    if (from == to && text.size() - suffix == prefix)
        return;
    const bool wasModified = isModified();
    EditHistory::Step step;
    step.at = from;
    step.removed = m_text.slice(from, to);
    step.inserted = text.slice(prefix, text.size() - suffix);
    step.kind = EditHistory::Kind::program;
    // Undone, the change puts back the selection the user made, not one the program made since (a
    // substitution's preview selects its first match before the substitution is written).
    step.anchorBefore = std::min<qsizetype>(m_userAnchor, m_text.size());
    step.positionBefore = std::min<qsizetype>(m_userPosition, m_text.size());
    // The selection stays where it is, clamped to the new text; the program may select otherwise
    // right after, and a redo then selects that.
    step.anchorAfter = std::min<qsizetype>(m_anchor, text.size());
    step.positionAfter = std::min<qsizetype>(m_position, text.size());
    // The user's selection goes over the change, as the text after it moves.
    const qsizetype delta = step.inserted.size() - (to - from);
    const auto over = [&](qsizetype offset) {
        return offset <= from ? offset
               : offset >= to ? offset + delta
                              : std::min(offset, from + step.inserted.size());
    };
    m_userAnchor = over(step.anchorBefore);
    m_userPosition = over(step.positionBefore);
    const int vertical = verticalScrollBar()->value(), horizontal = horizontalScrollBar()->value();
    change(from, to, step.inserted, step.anchorAfter, step.positionAfter, false);
    verticalScrollBar()->setValue(vertical);
    horizontalScrollBar()->setValue(horizontal);
    m_history.record(std::move(step));
    m_history.trim(undoBudget());
    m_programStepOpen = true;
    modifiedMaybeChanged(wasModified);
}

void TextView::apply(const EditHistory::Step &step, bool forward) {
    const tw::ChunkedText &out = forward ? step.removed : step.inserted;
    const tw::ChunkedText &in = forward ? step.inserted : step.removed;
    // As in Qt's editor the caret goes after what came back; a program's step puts its selection back.
    qsizetype anchor = step.at + in.size(), position = anchor;
    if (step.kind == EditHistory::Kind::program) {
        anchor = forward ? step.anchorAfter : step.anchorBefore;
        position = forward ? step.positionAfter : step.positionBefore;
    }
    change(step.at, step.at + out.size(), in, anchor, position, true);
}

void TextView::undo() {
    if (!canUndo())
        return;
    const bool wasModified = isModified();
    apply(*m_history.undo(), false);
    userActed();
    modifiedMaybeChanged(wasModified);
}

void TextView::redo() {
    if (!canRedo())
        return;
    const bool wasModified = isModified();
    apply(*m_history.redo(), true);
    userActed();
    modifiedMaybeChanged(wasModified);
}

TextView::UserInput::UserInput(TextView &view) : m_view(view) {
    m_view.m_programStepOpen = false;
}

TextView::UserInput::~UserInput() {
    m_view.userActed();
}

void TextView::userActed() {
    m_programStepOpen = false;
    m_userAnchor = m_anchor;
    m_userPosition = m_position;
}

void TextView::insertTyped(const QString &text) {
    // Typed over a selection, a character starts a step of its own (one the typing goes on into).
    edit(selectionStart(), selectionEnd(), chunked(text),
         hasSelection() ? EditHistory::Kind::block : EditHistory::Kind::typed);
}

void TextView::insertBlock(QString text) {
    edit(selectionStart(), selectionEnd(), chunked(text), EditHistory::Kind::block);
}

void TextView::eraseTo(qsizetype other, bool oneCharacter) {
    if (hasSelection()) {
        edit(selectionStart(), selectionEnd(), {}, EditHistory::Kind::block);
        return;
    }
    const qsizetype from = std::min(other, m_position), to = std::max(other, m_position);
    if (from == to && !oneCharacter) {
        // Nothing to erase by words or to the line's end: the caret was moved there all the same,
        // in Qt's editor, which forgets the place kept for Up, Down and paging.
        m_goalX = -1;
        m_pageY.reset();
        return;
    }
    // A line break erased is a step of its own, as in Qt's editor.
    const bool lineBreak = lineOf(from) != lineOf(to);
    edit(from, to, {}, oneCharacter && !lineBreak ? EditHistory::Kind::erased : EditHistory::Kind::block);
}

void TextView::cut() {
    if (!hasSelection() || m_readOnly)
        return;
    copy();
    edit(selectionStart(), selectionEnd(), {}, EditHistory::Kind::block);
}

void TextView::paste() {
    insertFromMimeData(QGuiApplication::clipboard()->mimeData(), -1);
}

bool TextView::insertFromMimeData(const QMimeData *data, qsizetype at) {
    if (m_readOnly || !data || !data->hasText())
        return false;
    QString text = data->text();
    // Line breaks of other systems become line feeds.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (at >= 0)
        setSelectionQuietly(at, at);
    if (text.isEmpty() && !hasSelection())
        return false;
    insertBlock(text);
    return true;
}

void TextView::setFileDrops(std::function<bool(const std::filesystem::path &)> open) {
    m_openFile = std::move(open);
}

// ---- the mouse ----

QPointF TextView::clickPoint(QPoint point) const {
    // As Qt's editor places it: across by the scrolling, down from the line at the top.
    return {qreal(point.x() + horizontalScrollBar()->value()), point.y() - topMargin()};
}

void TextView::mousePressEvent(QMouseEvent *e) {
    const UserInput input(*this);
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    m_goalX = -1;
    m_mightDrag = false;
    m_preedit.clear();
    const QPoint point = e->position().toPoint();
    if (m_sinceDoubleClick.isValid() &&
        m_sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
        (clickPoint(point) - m_doubleClickPoint).manhattanLength() < QApplication::startDragDistance()) {
        // A third click: the line, its break included.
        m_sinceDoubleClick.invalidate();
        const int line = lineOf(m_position);
        const qsizetype start = lineStart(line), end = line + 1 < lineCount() ? lineStart(line + 1) : size();
        m_clickedLine.reset();
        if (start != end)
            m_clickedLine = std::pair(start, end);
        m_clickedLineX = xOf(end);
        m_pageY.reset();
        setSelection(start, end);
        m_mousePressed = true;
        return;
    }
    const qsizetype at = offsetAt(point);
    if (e->modifiers() == Qt::ShiftModifier) {
        if (m_clickedLine)
            extendByLines(at);
        else if (m_clickedWord)
            extendByWords(at, point.x());
        else
            moveTo(at, true);
    } else {
        // A press on the selection may start dragging it; if not, the caret goes there on release
        // (and the word or line a double or triple click took is kept, as in Qt's editor).
        if (hasSelection() && at >= selectionStart() && at <= selectionEnd()) {
            m_mightDrag = true;
            m_pressPoint = point;
            return;
        }
        m_clickedWord.reset();
        m_clickedLine.reset();
        moveTo(at, false);
    }
    m_mousePressed = true;
}

void TextView::mouseMoveEvent(QMouseEvent *e) {
    const UserInput input(*this);
    if (!(e->buttons() & Qt::LeftButton))
        return;
    QPoint point = e->position().toPoint();
    if (m_mightDrag) {
        if ((point - m_pressPoint).manhattanLength() > QApplication::startDragDistance()) {
            m_mightDrag = false;
            startDrag();
        }
        return;
    }
    if (!m_mousePressed && !m_clickedWord && !m_clickedLine)
        return;
    // Dragging past the top or the bottom scrolls a row at a time.
    if (point.y() < 0)
        scrollRows(-1);
    else if (point.y() > viewport()->height())
        scrollRows(1);
    point.setY(std::clamp(point.y(), 0, viewport()->height()));
    const qsizetype at = offsetAt(point);
    if (m_clickedLine)
        extendByLines(at);
    else if (m_clickedWord)
        extendByWords(at, point.x());
    else
        moveTo(at, true);
}

void TextView::mouseReleaseEvent(QMouseEvent *e) {
    const UserInput input(*this);
    const QPoint point = e->position().toPoint();
    if (m_mightDrag && e->button() == Qt::LeftButton) {
        m_mightDrag = false;
        m_goalX = -1;
        moveTo(offsetAt(point), false);
    }
    if (e->button() == Qt::LeftButton && m_mousePressed) {
        m_mousePressed = false;
        offerSelection();
    } else if (e->button() == Qt::MiddleButton && !m_readOnly &&
               QGuiApplication::clipboard()->supportsSelection()) {
        // The primary selection, pasted where the middle button was let go.
        const qsizetype at = offsetAt(point);
        moveTo(at, false);
        insertFromMimeData(QGuiApplication::clipboard()->mimeData(QClipboard::Selection), at);
    }
}

void TextView::mouseDoubleClickEvent(QMouseEvent *e) {
    const UserInput input(*this);
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint point = e->position().toPoint();
    m_mightDrag = false;
    m_goalX = -1;
    const qsizetype at = offsetAt(point);
    moveTo(at, false);
    m_clickedWord.reset();
    if (const auto word = wordAt(at)) {
        setSelection(word->first, word->second);
        offerSelection();
        if (word->first != word->second)
            m_clickedWord = word;
        m_clickedWordX = xOf(word->second);
    }
    m_doubleClickPoint = clickPoint(point);
    m_sinceDoubleClick.start();
    m_mousePressed = true;
}

void TextView::extendByWords(qsizetype offset, qreal x) {
    // As Qt's editor: inside the word first clicked, that word; elsewhere from it to the nearer end
    // of the word under the pointer, when the pointer is over one.
    const auto [first, last] = *m_clickedWord;
    if (offset >= first && offset <= last) {
        setSelection(first, last);
        // As Qt's editor puts back the cursor it kept, with the place up and down keep to.
        m_goalX = m_clickedWordX;
        return;
    }
    const auto start = startOfWord(offset);
    if (!start)
        return;
    const auto end = endOfWord(*start);
    if (!end || *end == *start || lineOf(*end) != lineOf(*start))
        return;
    const qreal startX = cursorRect(*start).x(), endX = cursorRect(*end).x();
    if (x < startX || x > endX)
        return;
    const qsizetype anchor = offset < last ? last : first;
    setSelection(anchor, x - startX < endX - x ? *start : *end);
}

void TextView::extendByLines(qsizetype offset) {
    const auto [first, last] = *m_clickedLine;
    if (offset >= first && offset <= last) {
        setSelection(first, last);
        m_goalX = m_clickedLineX;
        return;
    }
    const int line = lineOf(offset);
    if (offset < last)
        setSelection(last, lineStart(line));
    else
        setSelection(first, line + 1 < lineCount() ? lineStart(line + 1) : size());
}

void TextView::startDrag() {
    const qsizetype from = selectionStart(), to = selectionEnd();
    auto *data = new QMimeData;
    data->setText(selectedText());
    QDrag drag(this);
    drag.setMimeData(data);
    const Qt::DropAction action =
        drag.exec(m_readOnly ? Qt::CopyAction : Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    // Moved into another program (a move into this view was done by the drop itself).
    if (action == Qt::MoveAction && drag.target() != viewport() && drag.target() != this && !m_readOnly &&
        selectionStart() == from && selectionEnd() == to)
        edit(from, to, {}, EditHistory::Kind::block);
}

TextDrop TextView::dragDecision(const QDropEvent &e) const {
    TextDrop drop = decideDrop(e, bool(m_openFile));
    return drop.kind == TextDrop::Kind::text && m_readOnly ? TextDrop() : drop;
}

void TextView::answerDrag(QDragMoveEvent *e) {
    if (!m_drag)
        m_drag = dragDecision(*e);
    switch (m_drag->kind) {
    case TextDrop::Kind::refused:
        e->ignore();
        return;
    case TextDrop::Kind::file:
        e->setDropAction(m_drag->action);
        e->accept();
        return;
    case TextDrop::Kind::text: {
        // The text goes where the drop caret stands; moved or copied as the source proposes now.
        if (e->type() == QEvent::DragMove) {
            const qsizetype at = offsetAt(e->position().toPoint());
            if (m_dropAt != at) {
                const int was = m_dropAt ? lineOf(*m_dropAt) : lineOf(at);
                m_dropAt = at;
                updateLines(was, lineOf(at));
            }
        }
        const Qt::DropAction action = dropAction(m_drag->kind, e->possibleActions(), e->proposedAction());
        if (action == Qt::IgnoreAction) {
            e->ignore();
            return;
        }
        e->setDropAction(action);
        e->accept();
        return;
    }
    }
}

void TextView::dragEnterEvent(QDragEnterEvent *e) {
    m_drag = dragDecision(*e);
    answerDrag(e);
}

void TextView::dragMoveEvent(QDragMoveEvent *e) {
    answerDrag(e);
}

void TextView::dragLeaveEvent(QDragLeaveEvent *) {
    m_drag.reset();
    if (m_dropAt) {
        const int line = lineOf(*m_dropAt);
        m_dropAt.reset();
        updateLines(line, line);
    }
}

void TextView::dropEvent(QDropEvent *e) {
    const UserInput input(*this);
    m_dropAt.reset();
    m_drag.reset();
    viewport()->update();
    // Whatever is not done is refused, so that the source keeps what it offered.
    e->ignore();
    const TextDrop drop = dragDecision(*e);
    if (drop.kind == TextDrop::Kind::file) {
        if (m_openFile && m_openFile(drop.file)) {
            e->setDropAction(drop.action);
            e->accept();
        }
        return;
    }
    if (drop.kind != TextDrop::Kind::text)
        return;
    const qsizetype at = offsetAt(e->position().toPoint());
    const bool fromHere = e->source() == this || e->source() == viewport();
    if (fromHere && hasSelection() && at >= selectionStart() && at <= selectionEnd())
        return; // onto itself
    if (fromHere && e->dropAction() == Qt::MoveAction && hasSelection()) {
        // The selection moves: one step over the stretch from one place to the other.
        const qsizetype from = selectionStart(), to = selectionEnd();
        const qsizetype low = std::min(from, at), high = std::max(to, at);
        const QString moved = selectedText();
        const QString rest = at < from ? textOf(at, from) : textOf(to, at);
        const QString joined = at < from ? moved + rest : rest + moved;
        setSelectionQuietly(low, high);
        edit(low, high, tw::ChunkedText::fromUtf16(joined.toStdU16String()), EditHistory::Kind::block);
        const qsizetype end = at < from ? at + moved.size() : at;
        setSelection(end - moved.size(), end);
        e->setDropAction(Qt::MoveAction);
        e->accept();
        return;
    }
    if (insertFromMimeData(e->mimeData(), at)) {
        e->setDropAction(drop.action);
        e->accept();
    }
}

void TextView::contextMenuEvent(QContextMenuEvent *e) {
    QMenu menu(this);
    if (!m_readOnly) {
        menu.addAction(tr("Undo"), QKeySequence::Undo, this, &TextView::undo)->setEnabled(canUndo());
        menu.addAction(tr("Redo"), QKeySequence::Redo, this, &TextView::redo)->setEnabled(canRedo());
        menu.addSeparator();
        menu.addAction(tr("Cut"), QKeySequence::Cut, this, &TextView::cut)->setEnabled(hasSelection());
    }
    menu.addAction(tr("Copy"), QKeySequence::Copy, this, &TextView::copy)->setEnabled(hasSelection());
    if (!m_readOnly) {
        menu.addAction(tr("Paste"), QKeySequence::Paste, this, &TextView::paste)
            ->setEnabled(QGuiApplication::clipboard()->mimeData() &&
                         QGuiApplication::clipboard()->mimeData()->hasText());
        menu.addAction(tr("Delete"), this, [this] { eraseTo(m_position, false); })
            ->setEnabled(hasSelection());
    }
    menu.addSeparator();
    menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, &TextView::selectAll)
        ->setEnabled(size() > 0);
    menu.exec(e->globalPos());
}

void TextView::wheelEvent(QWheelEvent *e) {
    if (!m_wrap) {
        QAbstractScrollArea::wheelEvent(e);
        return;
    }
    // Three rows a notch; a touchpad's smaller steps add up.
    m_wheel += e->angleDelta().y();
    const int rows = m_wheel / 40;
    m_wheel -= rows * 40;
    if (rows != 0)
        scrollRows(-rows);
    e->accept();
}

// ---- the caret, the focus and input methods ----

void TextView::restartBlink() {
    // Input: the caret shows at once and blinks afresh.
    m_caretShown = true;
    m_blinkTicksLeft = 2 * kBlinksBeforeRest;
    m_blink.stop();
    updateBlink();
    updateCaret();
}

bool TextView::caretCanBeSeen() const {
    if (!hasFocus() || !isVisible() || window()->isMinimized())
        return false;
    // A piece scrolled out of view is never laid out for the question.
    const int piece = pieceOf(m_position);
    if (piece < topPiece() || pieceTop(piece) > viewport()->height())
        return false;
    const QRect caret = cursorRect(m_position);
    return caret.height() > 0 && caret.intersects(viewport()->rect());
}

void TextView::updateBlink() {
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0 && m_blinkTicksLeft > 0 && caretCanBeSeen()) {
        if (!m_blink.isActive())
            m_blink.start(flash / 2, this);
        return;
    }
    m_blink.stop();
    // Stopped: the caret stands shown wherever it is seen next.
    if (!m_caretShown) {
        m_caretShown = true;
        updateCaret();
    }
}

void TextView::updateCaret() {
    const QRect caret = cursorRect(m_position);
    if (caret.height() > 0)
        viewport()->update(caret.adjusted(-2, 0, 2, 0));
}

void TextView::timerEvent(QTimerEvent *event) {
    if (event->timerId() == m_blink.timerId()) {
        // A caret that cannot be seen wakes nobody (what is left of its blinks is kept for when it is
        // seen again); one left alone long enough rests, shown.
        if (!caretCanBeSeen() || --m_blinkTicksLeft <= 0) {
            updateBlink();
            return;
        }
        m_caretShown = !m_caretShown;
        updateCaret();
        return;
    }
    QAbstractScrollArea::timerEvent(event);
}

void TextView::focusInEvent(QFocusEvent *event) {
    restartBlink();
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void TextView::focusOutEvent(QFocusEvent *event) {
    m_blink.stop();
    m_caretShown = false;
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

void TextView::showEvent(QShowEvent *event) {
    QAbstractScrollArea::showEvent(event);
    updateBlink();
}

void TextView::hideEvent(QHideEvent *event) {
    QAbstractScrollArea::hideEvent(event);
    m_blink.stop();
}

void TextView::inputMethodEvent(QInputMethodEvent *event) {
    const UserInput input(*this);
    if (m_readOnly) {
        event->ignore();
        return;
    }
    const QString commit = event->commitString();
    if (!commit.isEmpty() || event->replacementLength() > 0) {
        qsizetype from = selectionStart(), to = selectionEnd();
        if (event->replacementLength() > 0 || event->replacementStart() != 0) {
            from = clampOffset(m_position + event->replacementStart());
            to = clampOffset(from + event->replacementLength());
        }
        m_preedit.clear();
        // A commit is a step of its own that typing goes on into, as in Qt's editor.
        edit(from, to, tw::ChunkedText::fromUtf16(commit.toStdU16String()), EditHistory::Kind::block);
    }
    m_preedit = event->preeditString();
    m_preeditCursor = int(m_preedit.size());
    for (const auto &attribute : event->attributes())
        if (attribute.type == QInputMethodEvent::Cursor)
            m_preeditCursor = attribute.start;
    const int line = lineOf(m_position);
    updateLines(line, line);
    updateMicroFocus();
    event->accept();
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const {
    // The input method reads around the caret: a stretch of its line, never a line of megabytes.
    constexpr qsizetype kAround = 1024;
    const int line = lineOf(m_position);
    const qsizetype start = std::max(lineStart(line), m_position - kAround);
    const qsizetype end = std::min(lineEnd(line), m_position + kAround);
    switch (query) {
    case Qt::ImEnabled:
        return !m_readOnly;
    case Qt::ImCursorRectangle:
        return QRect(cursorRect(m_position).translated(viewport()->pos()));
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return int(m_position - start);
    case Qt::ImAnchorPosition:
        return int(std::clamp(m_anchor, start, end) - start);
    case Qt::ImSurroundingText:
        return textOf(start, end);
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImHints:
        return int(Qt::ImhMultiLine | Qt::ImhNoAutoUppercase);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---- what assistive technology reads ----

namespace {

class TextViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TextViewAccessible(TextView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = view()->isReadOnly();
        s.editable = !view()->isReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        s.focusable = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return view()->toPlainText();
        return QAccessibleWidget::text(t);
    }
    void selection(int index, int *start, int *end) const override {
        *start = *end = 0;
        if (index == 0 && view()->hasSelection()) {
            *start = int(view()->selectionStart());
            *end = int(view()->selectionEnd());
        }
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { view()->setSelection(start, end); }
    void removeSelection(int) override { view()->setSelection(view()->position(), view()->position()); }
    void setSelection(int, int start, int end) override { view()->setSelection(start, end); }
    int cursorPosition() const override { return int(view()->position()); }
    void setCursorPosition(int position) override { view()->setSelection(position, position); }
    QString text(int start, int end) const override { return view()->textOf(start, end); }
    int characterCount() const override { return int(view()->size()); }
    QRect characterRect(int offset) const override {
        const QRect at = view()->cursorRect(offset);
        if (at.height() == 0)
            return {};
        const QRect next = view()->cursorRect(offset + 1);
        const int width = next.top() == at.top() && next.left() > at.left() ? next.left() - at.left() : 1;
        return QRect(view()->viewport()->mapToGlobal(at.topLeft()), QSize(width, at.height()));
    }
    int offsetAtPoint(const QPoint &point) const override {
        return int(view()->offsetAt(view()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int) override { view()->ensureVisible(start); }
    QString attributes(int offset, int *start, int *end) const override {
        *start = *end = offset;
        return {};
    }

private:
    TextView *view() const { return static_cast<TextView *>(widget()); }
};

QAccessibleInterface *accessibleTextView(const QString &key, QObject *object) {
    if (key == QLatin1String(TextView::staticMetaObject.className()))
        if (auto *view = qobject_cast<TextView *>(object))
            return new TextViewAccessible(view);
    return nullptr;
}

} // namespace

} // namespace tw::ui
