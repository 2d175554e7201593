#include "ui/common/ToolViewSupport.h"

#include "base/Executor.h"
#include "platform_qt/QtScheduler.h"

#include "ui/common/ClampedText.h"

#include "ui/common/Theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStringDecoder>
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
#include <cstdlib>
#include <limits>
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

// The threads that index large texts: a pool of ours rather than Qt's, whose
// hand-over of a job (and of what the job captured) goes through locks a thread sanitizer sees.
// Made on first use; ended while the application ends, waiting for an index being made. Main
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


// ---- TextDisplay ----

struct TextDisplay::Index {
    SharedText text;
    Bytes bytesOfText;
    qsizetype length = 0; // in UTF-16 code units
    std::vector<std::uint32_t> units;
    std::vector<std::uint32_t> bytes;
};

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

// The length in bytes of the line break at byte `k` of `text`, 0 when there is none: CR, LF,
// U+2029, U+FDD0, U+FDD1 (CR LF is two, one after the other).
template <class Text>
int separatorAt(const Text &text, std::size_t k) {
    const auto b = static_cast<unsigned char>(text[k]);
    if (b < 0x80)
        return b == '\n' || b == '\r' ? 1 : 0;
    const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    if (b == 0xE2 && at(k + 1) == 0x80 && at(k + 2) == 0xA9)
        return 3;
    if (b == 0xEF && at(k + 1) == 0xB7 && (at(k + 2) == 0x90 || at(k + 2) == 0x91))
        return 3;
    return 0;
}

// The code units of the UTF-16 that text[from, to) make.
qsizetype unitsOf(const TextDisplay::Bytes &text, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
        if (static_cast<unsigned char>(text[k]) >= 0x80)
            return text.decode(from, to).size();
    return static_cast<qsizetype>(to - from);
}

// Cuts the line text[from, to), which starts at code unit `unit`, into pieces of at most
// kDisplayLineLength units: after a blank near the end of a piece when there is one, never inside
// a character. Tells `piece(byte, unit)` where each piece after the first starts. Decodes a window
// of the line at a time: a line of megabytes is never held as UTF-16. Returns the unit after the
// line.
template <class Piece>
qsizetype cutLine(const TextDisplay::Bytes &text, std::size_t from, std::size_t to, qsizetype unit, Piece &&piece) {
    constexpr qsizetype limit = TextDisplay::kDisplayLineLength;
    constexpr qsizetype kMarkRun = 32;
    constexpr std::size_t window = 64 * 1024;
    QString units;
    qsizetype at = 0;          // units before it are placed
    std::size_t decoded = from; // bytes decoded up to here
    std::size_t pieceByte = from;
    for (;;) {
        while (units.size() - at <= limit && decoded < to) {
            units.remove(0, at);
            at = 0;
            std::size_t end = std::min(to, decoded + window);
            while (end < to && end > decoded + 4 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                --end;
            units.append(text.decode(decoded, end));
            decoded = end;
        }
        const qsizetype left = units.size() - at;
        if (left <= limit)
            return unit + left;
        qsizetype cut = limit;
        for (qsizetype k = cut; k > cut - limit / 5; --k) {
            if (units[at + k - 1] == u' ') {
                cut = k;
                break;
            }
        }
        // Not between a character and its marks, unless they run on: then not inside a surrogate
        // pair at least.
        const auto joined = [&](qsizetype k) { return units[at + k].isLowSurrogate() || units[at + k].isMark(); };
        qsizetype back = cut;
        while (back > cut - kMarkRun && joined(back))
            --back;
        cut = !joined(back) ? back : units[at + cut].isLowSurrogate() ? cut - 1 : cut;
        pieceByte = std::min(pieceByte + utf8Length(QStringView(units).mid(at, cut)), to);
        unit += cut;
        at += cut;
        piece(pieceByte, unit);
    }
}

// Lines laid out and kept at once, at most: those on screen and a few around them.
constexpr std::size_t kKeptLayouts = 256;

// What assistive technology reads of the display: read-only text of many lines, its selection and
// its caret.
class TextDisplayAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TextDisplayAccessible(TextDisplay *display) : QAccessibleWidget(display, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        s.focusable = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return display()->shownText();
        return QAccessibleWidget::text(t);
    }

    void selection(int index, int *start, int *end) const override {
        *start = *end = 0;
        if (index == 0 && display()->hasSelection()) {
            *start = static_cast<int>(display()->selectionStart());
            *end = static_cast<int>(display()->selectionEnd());
        }
    }
    int selectionCount() const override { return display()->hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { display()->setSelection(start, end); }
    void removeSelection(int) override { display()->setSelection(display()->position(), display()->position()); }
    void setSelection(int, int start, int end) override { display()->setSelection(start, end); }
    int cursorPosition() const override { return static_cast<int>(display()->position()); }
    void setCursorPosition(int position) override { display()->setSelection(position, position); }
    QString text(int start, int end) const override { return display()->textOf(start, end); }
    int characterCount() const override { return static_cast<int>(display()->length()); }
    QRect characterRect(int offset) const override {
        const QRect at = display()->cursorRect(offset);
        if (at.height() == 0)
            return {};
        const QRect next = display()->cursorRect(offset + 1);
        const int width = next.top() == at.top() && next.left() > at.left() ? next.left() - at.left() : 1;
        return QRect(display()->viewport()->mapToGlobal(at.topLeft()), QSize(width, at.height()));
    }
    int offsetAtPoint(const QPoint &point) const override {
        return static_cast<int>(display()->offsetAt(display()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int) override { display()->ensureVisible(start); }
    QString attributes(int offset, int *start, int *end) const override {
        *start = *end = offset;
        return {};
    }

private:
    TextDisplay *display() const { return static_cast<TextDisplay *>(widget()); }
};

QAccessibleInterface *accessibleTextDisplay(const QString &key, QObject *object) {
    if (key == QLatin1String(TextDisplay::staticMetaObject.className()))
        if (auto *display = qobject_cast<TextDisplay *>(object))
            return new TextDisplayAccessible(display);
    return nullptr;
}

} // namespace

bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c.isMark();
}

qsizetype nextWordEnd(QStringView line, qsizetype at) {
    while (at < line.size() && !isWordCharacter(line[at]))
        ++at;
    while (at < line.size() && isWordCharacter(line[at]))
        ++at;
    return at;
}

qsizetype previousWordStart(QStringView line, qsizetype at) {
    while (at > 0 && !isWordCharacter(line[at - 1]))
        --at;
    while (at > 0 && isWordCharacter(line[at - 1]))
        --at;
    return at;
}

std::pair<qsizetype, qsizetype> wordAround(QStringView line, qsizetype at) {
    qsizetype from = at, to = at;
    while (from > 0 && isWordCharacter(line[from - 1]))
        --from;
    while (to < line.size() && isWordCharacter(line[to]))
        ++to;
    return {from, to};
}

void offerPrimarySelection(const std::function<QString()> &selectedText) {
    if (QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
}

TextDisplay::Bytes::Bytes(const SharedText &text) {
    m_starts.push_back(0);
    // A text made whole already is read whole: its pieces may cost more (an editor's are made
    // when first asked for).
    if (!text.hasPieces() || text.isMade()) {
        const std::string &whole = text.str();
        if (!whole.empty()) {
            m_pieces.push_back(whole);
            m_makers.emplace_back();
            m_size = whole.size();
            m_starts.push_back(m_size);
        }
        return;
    }
    for (const SharedText::Piece &piece : text.pieces()) {
        if (piece.length() == 0)
            continue;
        m_pieces.push_back(piece.text);
        m_makers.push_back(piece.make);
        m_size += piece.length();
        m_starts.push_back(m_size);
    }
}

std::string_view TextDisplay::Bytes::piece(std::size_t k) const {
    if (!m_makers[k])
        return m_pieces[k];
    for (const Made &made : m_made)
        if (made.piece == k)
            return made.bytes;
    // A piece is some tens of kilobytes: painting, the caret and a line cut across two pieces ask
    // for a few at a time.
    constexpr std::size_t kKept = 4;
    m_made.reserve(kKept); // never moved: what was read of them stays where it is
    if (m_made.size() < kKept)
        m_made.emplace_back();
    Made &made = m_made[m_nextMade++ % m_made.size()];
    made.piece = k;
    made.bytes = m_makers[k]();
    // A maker that gives other than what it promised is cut or filled to size: offsets stay in the text.
    made.bytes.resize(m_starts[k + 1] - m_starts[k], ' ');
    return made.bytes;
}

std::size_t TextDisplay::Bytes::nextBreakCandidate(std::size_t from, std::size_t to) const {
    to = std::min(to, m_size);
    while (from < to) {
        const auto k = static_cast<std::size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), from) - m_starts.begin()) - 1;
        const std::string_view bytes = piece(k);
        const std::size_t end = std::min(to, m_starts[k + 1]) - m_starts[k];
        for (std::size_t i = from - m_starts[k]; i < end; ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b == '\n' || b == '\r' || b == 0xE2 || b == 0xEF)
                return m_starts[k] + i;
        }
        from = m_starts[k] + end;
    }
    return to;
}

char TextDisplay::Bytes::operator[](std::size_t k) const {
    if (m_lastBytes.bytes.empty() || k < m_starts[m_last] || k >= m_starts[m_last + 1]) {
        m_last = static_cast<std::size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), k) - m_starts.begin()) - 1;
        m_lastBytes.bytes = piece(m_last);
    }
    return m_lastBytes.bytes[k - m_starts[m_last]];
}

QString TextDisplay::Bytes::decode(std::size_t from, std::size_t to) const {
    to = std::min(to, m_size);
    if (from >= to)
        return {};
    const auto first = static_cast<std::size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), from) - m_starts.begin()) - 1;
    m_lastBytes.bytes = {}; // the pieces made below may push out the one read last
    if (to <= m_starts[first + 1]) { // inside one piece: read in place
        const std::string_view bytes = piece(first);
        return QString::fromUtf8(bytes.data() + (from - m_starts[first]), static_cast<qsizetype>(to - from));
    }
    // Decoded piece by piece (a character cut between two is carried over): a copy of a long
    // output holds its UTF-16 only, never a joined UTF-8 copy as well. UTF-8 has no fewer bytes
    // than UTF-16 has units.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString out(static_cast<qsizetype>(to - from), Qt::Uninitialized);
    QChar *at = out.data();
    for (std::size_t k = first; k < m_pieces.size() && m_starts[k] < to; ++k) {
        const std::size_t a = std::max(from, m_starts[k]) - m_starts[k];
        const std::size_t b = std::min(to, m_starts[k + 1]) - m_starts[k];
        const std::string_view bytes = piece(k).substr(a, b - a);
        at = utf8.appendToBuffer(at, QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    out.truncate(at - out.constData());
    return out;
}

std::unique_ptr<TextDisplay::Index> TextDisplay::makeIndex(const SharedText &shared) {
    auto index = std::make_unique<Index>();
    index->text = shared;
    index->bytesOfText = Bytes(shared);
    Bytes &text = index->bytesOfText;
    // Offsets are kept in 32 bits: what lies past 4 GiB is not shown.
    constexpr std::size_t kMaxBytes = std::numeric_limits<std::uint32_t>::max();
    if (text.size() > kMaxBytes) {
        std::size_t end = kMaxBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.truncate(end);
    }
    auto &units = index->units;
    auto &bytes = index->bytes;
    const auto add = [&](std::size_t byte, qsizetype unit) {
        bytes.push_back(static_cast<std::uint32_t>(byte));
        units.push_back(static_cast<std::uint32_t>(unit));
    };
    add(0, 0);
    const std::size_t size = text.size();
    std::size_t i = 0;
    qsizetype unit = 0;
    for (;;) {
        std::size_t lineEnd = i;
        int separator = 0;
        while ((lineEnd = text.nextBreakCandidate(lineEnd, size)) < size && (separator = separatorAt(text, lineEnd)) == 0)
            ++lineEnd;
        if (lineEnd - i > static_cast<std::size_t>(kDisplayLineLength))
            unit = cutLine(text, i, lineEnd, unit, add);
        else
            unit += unitsOf(text, i, lineEnd);
        if (lineEnd >= size)
            break;
        const bool crlf = text[lineEnd] == '\r' && lineEnd + 1 < size && text[lineEnd + 1] == '\n';
        unit += crlf ? 2 : 1;
        i = lineEnd + static_cast<std::size_t>(crlf ? 2 : separator);
        add(i, unit);
    }
    index->length = unit;
    units.shrink_to_fit();
    bytes.shrink_to_fit();
    return index;
}

TextDisplay::TextDisplay(QWidget *parent)
    : QAbstractScrollArea(parent), m_latest(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    QFont font = this->font();
    font.setPixelSize(13);
    setFont(font);
    setFrameShape(QFrame::NoFrame);
    setBackgroundRole(QPalette::Base);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(1);
    Theme::apply(this, Theme::Style::corner(6));
    m_spans = m_contentSpans = std::make_shared<const std::vector<TextSpan>>();
    static const bool accessible = (QAccessible::installFactory(accessibleTextDisplay), true);
    (void)accessible;
}

TextDisplay::~TextDisplay() {
    m_latest->store(0); // work still under way is for nobody
}

void TextDisplay::setContent(const SharedText &text, std::vector<TextSpan> given) {
    m_content = text;
    const Spans spans = std::make_shared<const std::vector<TextSpan>>(std::move(given));
    m_contentSpans = spans;
    const std::uint64_t generation = ++m_generation;
    m_latest->store(generation);
    if (text.sizeHint() <= kBuildInPlaceLimit) {
        showIndex(*makeIndex(text), spans);
        m_shownGeneration = generation;
        return;
    }
    QtScheduler *main = &QtScheduler::mainThread();
    QPointer<TextDisplay> self(this);
    builders().execute([text, generation, latest = m_latest, main, self, spans]() mutable {
        if (latest->load() != generation)
            return;
        std::shared_ptr<Index> index = makeIndex(text);
        if (latest->load() != generation || !QCoreApplication::instance())
            return;
        // The view itself may be gone by then.
        main->post([self, generation, index = std::move(index), spans = std::move(spans)]() mutable {
            if (!self || self->m_generation != generation)
                return;
            self->showIndex(*index, std::move(spans));
            self->m_shownGeneration = generation;
            emit self->contentShown();
        });
    });
}

void TextDisplay::showIndex(Index &index, Spans spans) {
    // A new text keeps the place the reader scrolled to (a keystroke at the end of a long text
    // leaves the end in view).
    const int top = topLine(), row = m_topRow;
    // The text shown until now may be the last reference to megabytes: freed away from the
    // window's thread.
    if (m_shown.sizeHint() > kBuildInPlaceLimit)
        builders().execute([old = std::exchange(m_shown, SharedText())] {});
    m_shown = std::move(index.text);
    m_text = std::move(index.bytesOfText);
    m_units = std::move(index.units);
    m_bytes = std::move(index.bytes);
    m_length = index.length;
    m_spans = std::move(spans);
    dropLayouts();
    m_anchor = clampOffset(m_anchor);
    m_position = clampOffset(m_position);
    updateScrollBars();
    QScrollBar *bar = verticalScrollBar();
    const int line = std::min(top, bar->maximum());
    const QSignalBlocker block(bar);
    bar->setValue(line);
    m_topRow = line < bar->maximum() ? std::min(row, layoutOf(line).lineCount() - 1)
               : line == top            ? std::min(row, m_lastTopRow)
                                        : m_lastTopRow;
    viewport()->update();
    updateMicroFocus();
}

QString TextDisplay::shownText() const {
    return m_text.decode(0, m_text.size());
}

// ---- lines ----

qsizetype TextDisplay::lineEnd(int line) const {
    const auto next = static_cast<std::size_t>(line) + 1;
    if (next >= m_units.size())
        return m_length;
    const Bytes &text = m_text;
    const std::size_t b = m_bytes[next];
    qsizetype separator = 0;
    if (b >= 2 && text[b - 2] == '\r' && text[b - 1] == '\n')
        separator = 2;
    else if (text[b - 1] == '\n' || text[b - 1] == '\r' || (b >= 3 && separatorAt(text, b - 3) == 3))
        separator = 1;
    return m_units[next] - separator;
}

int TextDisplay::lineOf(qsizetype offset) const {
    const auto at = static_cast<std::uint32_t>(std::clamp<qsizetype>(offset, 0, m_length));
    return static_cast<int>(std::upper_bound(m_units.begin(), m_units.end(), at) - m_units.begin()) - 1;
}

QString TextDisplay::lineText(int line) const {
    const Bytes &text = m_text;
    const std::size_t from = m_bytes[static_cast<std::size_t>(line)];
    // The line's bytes but its break: as many as the break's units, or three for the breaks of
    // three bytes (one unit each).
    std::size_t to = text.size();
    if (static_cast<std::size_t>(line) + 1 < m_bytes.size()) {
        to = m_bytes[static_cast<std::size_t>(line) + 1];
        const qsizetype separator = m_units[static_cast<std::size_t>(line) + 1] - lineEnd(line);
        to -= separator == 1 && text[to - 1] != '\n' && text[to - 1] != '\r' ? 3 : static_cast<std::size_t>(separator);
    }
    to = std::clamp(to, from, text.size());
    return text.decode(from, to);
}

std::size_t TextDisplay::byteOf(qsizetype offset) const {
    offset = std::clamp<qsizetype>(offset, 0, m_length);
    const int line = lineOf(offset);
    const qsizetype within = offset - lineStart(line);
    if (within == 0)
        return m_bytes[static_cast<std::size_t>(line)];
    const QString text = lineText(line);
    const std::size_t byte = m_bytes[static_cast<std::size_t>(line)] +
                             utf8Length(QStringView(text).first(std::min(within, text.size())));
    // inside a CR LF; never past the text, whatever bytes it holds
    return std::min(byte + static_cast<std::size_t>(std::max<qsizetype>(0, within - text.size())), m_text.size());
}

QString TextDisplay::textOf(qsizetype from, qsizetype to) const {
    const std::size_t a = byteOf(from), b = byteOf(std::max(from, to));
    return m_text.decode(a, b);
}

QString TextDisplay::selectedText() const {
    return textOf(selectionStart(), selectionEnd());
}

// ---- layout ----

int TextDisplay::topLine() const {
    return verticalScrollBar()->value();
}

int TextDisplay::wrapWidth() const {
    return std::max(1, viewport()->width() - 2 * kMargin);
}

const QTextLayout &TextDisplay::layoutOf(int line) const {
    auto &kept = m_layouts[line];
    if (kept)
        return *kept;
    if (m_layouts.size() > kKeptLayouts) {
        // Those far from this one go; the lines around it stay.
        for (auto it = m_layouts.begin(); it != m_layouts.end();)
            it = it->second && std::abs(it->first - line) > static_cast<int>(kKeptLayouts) / 4 ? m_layouts.erase(it)
                                                                                                 : std::next(it);
    }
    auto layout = std::make_unique<QTextLayout>(lineText(line), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    qreal y = 0;
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLeadingIncluded(true);
        row.setLineWidth(wrapWidth());
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout->endLayout();
    auto &slot = m_layouts[line]; // the erasing above may have moved it
    slot = std::move(layout);
    return *slot;
}

void TextDisplay::dropLayouts() const {
    m_layouts.clear();
}

qreal TextDisplay::lineTop(int line) const {
    const int top = topLine();
    if (line < top)
        return -viewport()->height() - 1;
    qreal y = kMargin - layoutOf(top).lineAt(std::min(m_topRow, layoutOf(top).lineCount() - 1)).y();
    for (int l = top; l < line; ++l) {
        y += lineHeight(l);
        if (y > viewport()->height())
            return viewport()->height() + 1;
    }
    return y;
}

void TextDisplay::updateScrollBars() {
    // The last line the view may start with: the one from which the rest fills the viewport; and
    // the rows of it scrolled past when the end of the text is at the bottom.
    const qreal height = viewport()->height() - 2 * kMargin;
    int last = lineCount() - 1;
    qreal filled = lineHeight(last);
    while (last > 0 && filled < height)
        filled += lineHeight(--last);
    m_lastTopRow = 0;
    const QTextLayout &layout = layoutOf(last);
    for (qreal over = filled - height; over > 0.5 && m_lastTopRow + 1 < layout.lineCount(); ++m_lastTopRow)
        over -= layout.lineAt(m_lastTopRow).height();
    QScrollBar *bar = verticalScrollBar();
    const QFontMetricsF metrics(font());
    bar->setPageStep(std::max(1, static_cast<int>(height / metrics.lineSpacing())));
    bar->setRange(0, std::max(0, last));
}

void TextDisplay::scrollRows(int rows) {
    int line = topLine(), row = m_topRow;
    const int last = verticalScrollBar()->maximum();
    for (; rows > 0; --rows) {
        if (line == last ? row < m_lastTopRow : row + 1 < layoutOf(line).lineCount())
            ++row;
        else if (line < last)
            ++line, row = 0;
        else
            break;
    }
    for (; rows < 0; ++rows) {
        if (row > 0)
            --row;
        else if (line > 0)
            --line, row = layoutOf(line).lineCount() - 1;
        else
            break;
    }
    const QSignalBlocker block(verticalScrollBar());
    verticalScrollBar()->setValue(line);
    m_topRow = row;
    viewport()->update();
    updateMicroFocus();
}

void TextDisplay::scrollContentsBy(int, int) {
    // The scroll bar moved by hand: its value is the line at the top, at its end the end of the
    // text at the bottom.
    m_topRow = topLine() == verticalScrollBar()->maximum() ? m_lastTopRow : 0;
    viewport()->update();
    updateMicroFocus();
}

void TextDisplay::ensureVisible(qsizetype offset) {
    offset = clampOffset(offset);
    const int line = lineOf(offset);
    const QTextLayout &layout = layoutOf(line);
    const QTextLine here = layout.lineForTextPosition(static_cast<int>(offset - lineStart(line)));
    const int row = here.isValid() ? here.lineNumber() : 0;
    QScrollBar *bar = verticalScrollBar();
    if (line < topLine() || (line == topLine() && row < m_topRow)) {
        const QSignalBlocker block(bar);
        bar->setValue(line);
        m_topRow = line == bar->value() ? row : 0;
        viewport()->update();
        return;
    }
    const qreal top = lineTop(line);
    const qreal rowBottom = top + layout.lineAt(row).y() + layout.lineAt(row).height();
    if (top <= viewport()->height() && rowBottom <= viewport()->height() - kMargin)
        return;
    // The row at the bottom: the top goes back from it by a viewport's height.
    const qreal height = viewport()->height() - 2 * kMargin;
    int l = line, r = row;
    qreal filled = layout.lineAt(row).height();
    for (;;) {
        int pl = l, pr = r - 1;
        if (pr < 0) {
            if (l == 0)
                break;
            pl = l - 1;
            pr = layoutOf(pl).lineCount() - 1;
        }
        const qreal h = layoutOf(pl).lineAt(pr).height();
        if (filled + h > height)
            break;
        filled += h;
        l = pl, r = pr;
    }
    const QSignalBlocker block(bar);
    bar->setValue(l);
    m_topRow = bar->value() == l ? r : 0;
    viewport()->update();
}

QRect TextDisplay::cursorRect(qsizetype offset) const {
    offset = clampOffset(offset);
    const int line = lineOf(offset);
    if (line < topLine())
        return {};
    const qreal top = lineTop(line);
    if (top > viewport()->height())
        return {};
    const QTextLayout &layout = layoutOf(line);
    const int at = static_cast<int>(offset - lineStart(line));
    const QTextLine row = layout.lineForTextPosition(at);
    if (!row.isValid())
        return {};
    const qreal x = kMargin + row.cursorToX(at);
    return QRect(qRound(x), qRound(top + row.y()), 1, qRound(row.height()));
}

qsizetype TextDisplay::offsetAt(QPoint point) const {
    const int top = topLine();
    qreal y = lineTop(top);
    int line = top;
    for (; line + 1 < lineCount(); ++line) {
        const qreal h = lineHeight(line);
        if (point.y() < y + h)
            break;
        y += h;
    }
    const QTextLayout &layout = layoutOf(line);
    int row = 0;
    while (row + 1 < layout.lineCount() && point.y() >= y + layout.lineAt(row + 1).y())
        ++row;
    if (line == top)
        row = std::max(row, std::min(m_topRow, layout.lineCount() - 1));
    return lineStart(line) + layout.lineAt(row).xToCursor(point.x() - kMargin);
}

// ---- selection and the caret ----

qsizetype TextDisplay::clampOffset(qsizetype offset) const {
    offset = std::clamp<qsizetype>(offset, 0, m_length);
    const int line = lineOf(offset);
    const qsizetype end = lineEnd(line);
    if (offset > end) // inside a CR LF
        return end;
    if (offset > lineStart(line)) {
        const QString text = lineText(line);
        const qsizetype at = offset - lineStart(line);
        if (at < text.size() && text[at].isLowSurrogate() && text[at - 1].isHighSurrogate())
            return offset - 1;
    }
    return offset;
}

void TextDisplay::setSelection(qsizetype anchor, qsizetype position) {
    const qsizetype a = clampOffset(anchor), p = clampOffset(position);
    m_caretShown = true;
    if (hasFocus())
        m_blink.start(std::max(100, QGuiApplication::styleHints()->cursorFlashTime() / 2), this);
    ensureVisible(p);
    if (a == m_anchor && p == m_position)
        return;
    m_anchor = a;
    m_position = p;
    viewport()->update();
    updateMicroFocus();
    selectionMoved();
}

void TextDisplay::selectAll() {
    // The whole text, the place shown left as it is.
    if (m_anchor == 0 && m_position == m_length)
        return;
    m_anchor = 0;
    m_position = m_length;
    viewport()->update();
    selectionMoved();
}

void TextDisplay::selectionMoved() {
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent caret(this, static_cast<int>(m_position));
        QAccessible::updateAccessibility(&caret);
        QAccessibleTextSelectionEvent selection(this, static_cast<int>(selectionStart()),
                                                static_cast<int>(selectionEnd()));
        QAccessible::updateAccessibility(&selection);
    }
    emit selectionChanged();
}

void TextDisplay::copy() const {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TextDisplay::moveTo(qsizetype position, bool keepAnchor) {
    setSelection(keepAnchor ? m_anchor : position, position);
}

qsizetype TextDisplay::verticalMove(qsizetype offset, int rows) {
    int line = lineOf(offset);
    const QTextLayout *layout = &layoutOf(line);
    const int at = static_cast<int>(offset - lineStart(line));
    QTextLine here = layout->lineForTextPosition(at);
    int row = here.isValid() ? here.lineNumber() : 0;
    if (m_goalX < 0)
        m_goalX = here.isValid() ? here.cursorToX(at) : 0;
    for (; rows > 0; --rows) {
        if (row + 1 < layout->lineCount()) {
            ++row;
        } else if (line + 1 < lineCount()) {
            layout = &layoutOf(++line);
            row = 0;
        } else {
            return m_length;
        }
    }
    for (; rows < 0; ++rows) {
        if (row > 0) {
            --row;
        } else if (line > 0) {
            layout = &layoutOf(--line);
            row = layout->lineCount() - 1;
        } else {
            return 0;
        }
    }
    return lineStart(line) + layoutOf(line).lineAt(row).xToCursor(m_goalX);
}

qsizetype TextDisplay::nextWord(qsizetype offset) const {
    const int line = lineOf(offset);
    const qsizetype end = lineEnd(line);
    if (offset >= end)
        return line + 1 < lineCount() ? lineStart(line + 1) : m_length;
    return lineStart(line) + nextWordEnd(lineText(line), offset - lineStart(line));
}

qsizetype TextDisplay::previousWord(qsizetype offset) const {
    const int line = lineOf(offset);
    if (offset <= lineStart(line))
        return line > 0 ? lineEnd(line - 1) : 0;
    return lineStart(line) + previousWordStart(lineText(line), offset - lineStart(line));
}

bool TextDisplay::handleKey(QKeyEvent *e) {
    enum Kind { character, characterBack, word, wordBack, rowUp, rowDown, home, end, lineHome, lineEndKey, top, bottom, pageUp, pageDown };
    struct Move {
        QKeySequence::StandardKey move, select;
        Kind kind;
    };
    static const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, character},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, characterBack},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, word},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, wordBack},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, rowUp},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, rowDown},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, home},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, end},
        {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, lineHome},
        {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, lineEndKey},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, top},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, bottom},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, pageUp},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, pageDown},
    };
    for (const Move &m : moves) {
        const bool select = e->matches(m.select);
        if (!select && !e->matches(m.move))
            continue;
        const qsizetype p = m_position;
        const bool vertical = m.kind == rowUp || m.kind == rowDown || m.kind == pageUp || m.kind == pageDown;
        if (!vertical)
            m_goalX = -1;
        // Moving without Shift over a selection lands on its side.
        if (!select && hasSelection() && (m.kind == character || m.kind == characterBack)) {
            moveTo(m.kind == character ? selectionEnd() : selectionStart(), false);
            return true;
        }
        const int line = lineOf(p);
        const auto rowOf = [&]() {
            const QTextLine row = layoutOf(line).lineForTextPosition(static_cast<int>(p - lineStart(line)));
            return row;
        };
        qsizetype to = p;
        switch (m.kind) {
        case character: {
            if (p >= lineEnd(line))
                to = line + 1 < lineCount() ? lineStart(line + 1) : m_length;
            else
                to = lineStart(line) + layoutOf(line).nextCursorPosition(static_cast<int>(p - lineStart(line)));
            break;
        }
        case characterBack: {
            if (p <= lineStart(line))
                to = line > 0 ? lineEnd(line - 1) : 0;
            else
                to = lineStart(line) + layoutOf(line).previousCursorPosition(static_cast<int>(p - lineStart(line)));
            break;
        }
        case word: to = nextWord(p); break;
        case wordBack: to = previousWord(p); break;
        case rowUp: to = verticalMove(p, -1); break;
        case rowDown: to = verticalMove(p, 1); break;
        case home: {
            const QTextLine row = rowOf();
            to = lineStart(line) + (row.isValid() ? row.textStart() : 0);
            break;
        }
        case end: {
            const QTextLine row = rowOf();
            if (!row.isValid() || row.lineNumber() + 1 >= layoutOf(line).lineCount()) {
                to = lineEnd(line);
            } else { // before the blank the row was wrapped at
                to = lineStart(line) + row.textStart() + row.textLength();
                const QString text = layoutOf(line).text();
                if (to > lineStart(line) + row.textStart() && text[to - lineStart(line) - 1].isSpace())
                    --to;
            }
            break;
        }
        case lineHome: to = lineStart(line); break;
        case lineEndKey: to = lineEnd(line); break;
        case top: to = 0; break;
        case bottom: to = m_length; break;
        case pageUp:
        case pageDown: {
            const int page = std::max(1, verticalScrollBar()->pageStep() - 1);
            to = verticalMove(p, m.kind == pageUp ? -page : page);
            scrollRows(m.kind == pageUp ? -page : page);
            break;
        }
        }
        moveTo(to, select);
        return true;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        return true;
    }
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return true;
    }
    return false;
}

void TextDisplay::keyPressEvent(QKeyEvent *e) {
    if (handleKey(e)) {
        e->accept();
        return;
    }
    e->ignore();
}

bool TextDisplay::event(QEvent *e) {
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys the view handles are not taken by shortcuts while it has the focus.
        auto *key = static_cast<QKeyEvent *>(e);
        static const QKeySequence::StandardKey handled[] = {
            QKeySequence::Copy, QKeySequence::SelectAll, QKeySequence::MoveToStartOfDocument,
            QKeySequence::MoveToEndOfDocument, QKeySequence::SelectStartOfDocument,
            QKeySequence::SelectEndOfDocument, QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord,
            QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord, QKeySequence::SelectStartOfLine,
            QKeySequence::SelectEndOfLine};
        for (const auto k : handled) {
            if (key->matches(k)) {
                e->accept();
                break;
            }
        }
    }
    return QAbstractScrollArea::event(e);
}

void TextDisplay::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    m_goalX = -1;
    m_selectingWithMouse = true;
    moveTo(offsetAt(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
}

void TextDisplay::mouseMoveEvent(QMouseEvent *e) {
    if (!m_selectingWithMouse || !(e->buttons() & Qt::LeftButton))
        return;
    QPoint at = e->position().toPoint();
    // Dragging past the top or the bottom scrolls a row at a time.
    if (at.y() < 0)
        scrollRows(-1);
    else if (at.y() > viewport()->height())
        scrollRows(1);
    at.setY(std::clamp(at.y(), 0, viewport()->height()));
    moveTo(offsetAt(at), true);
}

void TextDisplay::mouseReleaseEvent(QMouseEvent *e) {
    m_selectingWithMouse = false;
    if (e->button() == Qt::LeftButton && hasSelection())
        offerPrimarySelection([this] { return selectedText(); });
}

void TextDisplay::mouseDoubleClickEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return;
    const qsizetype at = offsetAt(e->position().toPoint());
    const int line = lineOf(at);
    const auto [from, to] = wordAround(lineText(line), at - lineStart(line));
    setSelection(lineStart(line) + from, lineStart(line) + to);
}

void TextDisplay::contextMenuEvent(QContextMenuEvent *e) {
    QMenu menu(this);
    menu.addAction(tr("Copy"), QKeySequence::Copy, this, &TextDisplay::copy)->setEnabled(hasSelection());
    menu.addSeparator();
    menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, &TextDisplay::selectAll)
        ->setEnabled(m_length > 0);
    menu.exec(e->globalPos());
}

void TextDisplay::wheelEvent(QWheelEvent *e) {
    // Three rows a notch; a touchpad's smaller steps add up.
    m_wheel += e->angleDelta().y();
    const int rows = m_wheel / 40;
    m_wheel -= rows * 40;
    if (rows != 0)
        scrollRows(-rows);
    e->accept();
}

void TextDisplay::focusInEvent(QFocusEvent *e) {
    m_caretShown = true;
    m_blink.start(std::max(100, QGuiApplication::styleHints()->cursorFlashTime() / 2), this);
    viewport()->update();
    QAbstractScrollArea::focusInEvent(e);
}

void TextDisplay::focusOutEvent(QFocusEvent *e) {
    m_blink.stop();
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(e);
}

void TextDisplay::timerEvent(QTimerEvent *e) {
    if (e->timerId() == m_blink.timerId()) {
        m_caretShown = !m_caretShown;
        const QRect caret = cursorRect(m_position);
        if (!caret.isEmpty() || caret.height() > 0)
            viewport()->update(caret.adjusted(-2, 0, 2, 0));
        return;
    }
    QAbstractScrollArea::timerEvent(e);
}

void TextDisplay::changeEvent(QEvent *e) {
    if (e->type() == QEvent::FontChange) {
        dropLayouts();
        updateScrollBars();
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(e);
}

void TextDisplay::resizeEvent(QResizeEvent *e) {
    QAbstractScrollArea::resizeEvent(e);
    if (e->size().width() != e->oldSize().width())
        dropLayouts();
    updateScrollBars();
    m_topRow = std::min(m_topRow, layoutOf(topLine()).lineCount() - 1);
}

// ---- painting ----

template <class F>
std::vector<TextSpan> TextDisplay::forEachVisibleHighlight(const QRect &area, F &&f) const {
    std::vector<TextSpan> pieces;
    const std::vector<TextSpan> &spans = *m_spans;
    if (spans.empty())
        return pieces;
    qreal y = lineTop(topLine());
    for (int line = topLine(); line < lineCount() && y <= area.bottom(); ++line) {
        const QTextLayout &layout = layoutOf(line);
        const qreal height = layout.boundingRect().height();
        const qreal lineY = y;
        y += height;
        if (lineY + height < area.top())
            continue;
        const qsizetype from = lineStart(line), to = lineEnd(line);
        auto span = std::lower_bound(spans.begin(), spans.end(), from,
                                     [](const TextSpan &s, qsizetype at) { return s.start + s.length <= at; });
        for (; span != spans.end() && span->start < to; ++span) {
            const int a = static_cast<int>(std::max<qsizetype>(span->start, from) - from);
            const int b = static_cast<int>(std::min<qsizetype>(span->start + span->length, to) - from);
            if (a >= b)
                continue;
            bool seen = false;
            const QTextLine first = layout.lineForTextPosition(a);
            for (int i = first.isValid() ? first.lineNumber() : 0; i < layout.lineCount(); ++i) {
                const QTextLine row = layout.lineAt(i);
                if (row.textStart() >= b)
                    break;
                const int x = std::max(a, row.textStart());
                const int z = std::min(b, row.textStart() + row.textLength());
                if (x >= z)
                    continue;
                const qreal x1 = row.cursorToX(x), x2 = row.cursorToX(z);
                const QRectF r(QPointF(kMargin + std::min(x1, x2), lineY + row.y()),
                               QPointF(kMargin + std::max(x1, x2), lineY + row.y() + row.height()));
                if (r.bottom() < area.top() || r.top() > area.bottom() + 1)
                    continue;
                seen = true;
                f(r);
            }
            if (seen)
                pieces.push_back({static_cast<int>(from) + a, b - a});
        }
    }
    return pieces;
}

std::vector<TextSpan> TextDisplay::visibleHighlights() const {
    return forEachVisibleHighlight(viewport()->rect(), [](const QRectF &) {});
}

void TextDisplay::paintEvent(QPaintEvent *event) {
    QPainter painter(viewport());
    const QPalette &pal = palette();
    const QRect area = event->rect();
    painter.fillRect(area, pal.base());
    if (!m_spans->empty()) {
        const QColor accent = Theme::accent();
        forEachVisibleHighlight(area, [&](const QRectF &r) { painter.fillRect(r, accent); });
    }
    painter.setPen(pal.text().color());
    const bool focused = hasFocus();
    const QPalette::ColorGroup group = focused ? QPalette::Active : QPalette::Inactive;
    const qsizetype selStart = selectionStart(), selEnd = selectionEnd();
    const int caretLine = lineOf(m_position);
    qreal y = lineTop(topLine());
    for (int line = topLine(); line < lineCount() && y <= area.bottom(); ++line) {
        const QTextLayout &layout = layoutOf(line);
        const qreal height = layout.boundingRect().height();
        const QPointF at(kMargin, y);
        y += height;
        if (at.y() + height < area.top())
            continue;
        const qsizetype start = lineStart(line), end = lineEnd(line);
        QList<QTextLayout::FormatRange> formats;
        if (selStart != selEnd && selStart <= end && selEnd > start) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(std::max(selStart, start) - start);
            range.length = static_cast<int>(std::min(selEnd, end) - start) - range.start;
            range.format.setBackground(pal.brush(group, QPalette::Highlight));
            range.format.setForeground(pal.brush(group, QPalette::HighlightedText));
            if (range.length > 0)
                formats.push_back(range);
            if (selEnd > end && line + 1 < lineCount() && end < lineStart(line + 1)) {
                // The line break is selected too: a box after the line shows it.
                const QTextLine last = layout.lineAt(layout.lineCount() - 1);
                const qreal x = last.cursorToX(static_cast<int>(end - start));
                painter.fillRect(QRectF(at.x() + x, at.y() + last.y(), QFontMetricsF(font()).averageCharWidth(),
                                        last.height()),
                                 pal.brush(group, QPalette::Highlight));
            }
        }
        layout.draw(&painter, at, formats);
        if (line == caretLine && focused && m_caretShown)
            layout.drawCursor(&painter, at, static_cast<int>(m_position - start), 1);
    }
}

} // namespace tw::ui
