// What the developer tools' views share: being shown and taken down (each showing starts a tool's
// work and logs its screen view), the look of their multi-line text editors, and a read-only view
// that shows texts of any size without holding the window.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "base/SharedText.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class QTextEdit;
class QTextLayout;
class QTextOption;

namespace tw::ui {

// A tool's view. `appeared` runs each time the view is shown (its window opens, or the Home window
// switches to it) and `disappeared` each time it is taken down (hidden, or destroyed while shown).
// Minimising and restoring the window are neither. Main thread.
class ToolView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Whether the view is shown now, in the sense above.
    bool isOnScreen() const { return m_onScreen; }

protected:
    virtual void appeared() {}
    virtual void disappeared() {}
    // For the destructor of a derived view, while its members still exist: a view destroyed while
    // shown is taken down first.
    void takeDown();

    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool m_onScreen = false;
};

// The tools' text editors: the system font at 13, 5 points around the text, the window's
// background, corners rounded at 6. Plain text editors lay out only the lines on screen, so a
// keystroke in a long text stays quick.
void styleToolEditor(QPlainTextEdit *editor);

// Shows `text` in the editor. Leaves an editor that already shows it alone, so the user's cursor
// stays where it is. Emits no change signal.
void setEditorText(QPlainTextEdit *editor, const QString &text);
// The same for a rich text editor, with the tools' 3 points between lines.
void setEditorText(QTextEdit *editor, const QString &text);

// A label that shows at most `maxLines` lines of its text, the last one cut with an ellipsis when
// the text needs more at the label's width.
class LineLimitedLabel : public QLabel {
    Q_OBJECT
public:
    LineLimitedLabel(const QString &text, int maxLines, QWidget *parent = nullptr);
    QString fullText() const { return m_full; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout(int width);
    QString m_full;
    int m_maxLines;
    int m_lines = 1; // shown now
};

// What the selecting text views share: a caret and the other end of its selection (the anchor,
// where the selection began), in UTF-16 code units of the text.
class TextCaret {
public:
    qsizetype anchor() const { return m_anchor; }
    qsizetype position() const { return m_position; }
    qsizetype selectionStart() const { return std::min(m_anchor, m_position); }
    qsizetype selectionEnd() const { return std::max(m_anchor, m_position); }
    bool hasSelection() const { return m_anchor != m_position; }

protected:
    qsizetype m_anchor = 0, m_position = 0;
};

// Words, for moving and selecting by word: runs of letters, digits, marks and '_'.
bool isWordCharacter(QChar c);
// In the text of a line, from `at`: the end of the next word (what is not a word skipped first),
// the start of the word before, and the word around `at` as [first, second).
qsizetype nextWordEnd(QStringView line, qsizetype at);
qsizetype previousWordStart(QStringView line, qsizetype at);
std::pair<qsizetype, qsizetype> wordAround(QStringView line, qsizetype at);
// Hands a selection made with the mouse to the primary selection, where the system has one (its
// text is asked for only then).
void offerPrimarySelection(const std::function<QString()> &selectedText);

// A stretch of a text, in UTF-16 code units.
struct TextSpan {
    int start = 0;
    int length = 0;
    bool operator==(const TextSpan &) const = default;
};

// A read-only, selectable view of a text of any size (UTF-8, shared, never copied whole, read in
// place whether it was made whole or of pieces), with
// stretches highlighted in the accent colour. It keeps an index of where its lines start and lays
// out only the lines on screen, one QTextLayout each, wrapped at the view's width: what it costs
// beyond the text is 8 bytes a line. Texts up to 4 GiB (what lies beyond is not shown). A line longer than kDisplayLineLength is shown in pieces
// of about that length, each starting a row of its own (copying gives the text as it is). The index
// of a long text is made off the main thread (the newest text wins). Selection with the mouse and
// the keys, copying, select all. Offsets are UTF-16 code units of the text. Main thread.
class TextDisplay : public QAbstractScrollArea, public TextCaret {
    Q_OBJECT
public:
    static constexpr int kDisplayLineLength = 1000;              // UTF-16 code units
    static constexpr std::size_t kBuildInPlaceLimit = 64 * 1024; // bytes indexed without a worker
    static constexpr int kMargin = 5;                            // pixels around the text

    explicit TextDisplay(QWidget *parent = nullptr);
    ~TextDisplay() override;

    // Shows `text` (UTF-8) with `spans` (code units of the text, in order, not overlapping)
    // highlighted. A text up to kBuildInPlaceLimit is shown before this returns; a longer one when
    // its index is ready, unless a newer call came first.
    void setContent(const SharedText &text, std::vector<TextSpan> spans = {});
    // The text last given to setContent, and its highlighted stretches.
    const SharedText &content() const { return m_content; }
    const std::vector<TextSpan> &contentSpans() const { return *m_contentSpans; }
    // The text shown now, as it was given.
    QString shownText() const;
    // Whether the index of the latest text is still being made.
    bool isBuilding() const { return m_shownGeneration != m_generation; }
    // The highlighted stretches on screen now, cut where a line (or a piece of a long one) ends.
    std::vector<TextSpan> visibleHighlights() const;

    bool isReadOnly() const { return true; }
    // The lines shown: a line of the text, or a piece of a long one.
    int lineCount() const { return static_cast<int>(m_units.size()); }
    qsizetype lineStart(int line) const { return m_units[static_cast<std::size_t>(line)]; }
    // The end of `line`, before its line break.
    qsizetype lineEnd(int line) const;
    int lineOf(qsizetype offset) const;
    qsizetype length() const { return m_length; }

    QString selectedText() const;
    // Selects from `anchor` to `position` (clamped, never inside a surrogate pair) and scrolls the
    // caret into view.
    void setSelection(qsizetype anchor, qsizetype position);
    void selectAll();
    void copy() const;
    // The text of [from, to), as it was given.
    QString textOf(qsizetype from, qsizetype to) const;
    // The box of the place before `offset`, in viewport coordinates (null for a line above the top
    // line or below the viewport).
    QRect cursorRect(qsizetype offset) const;
    // The offset nearest to a point of the viewport.
    qsizetype offsetAt(QPoint point) const;
    // Scrolls so that `offset` is on screen.
    void ensureVisible(qsizetype offset);
    // The line shown at the top, and how many of its rows are scrolled past.
    int topLine() const;
    int topRow() const { return m_topRow; }

signals:
    // A text whose index was made off the main thread is now shown.
    void contentShown();
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

public:
    // The bytes of a text given whole or in pieces, read in place.
    class Bytes {
    public:
        Bytes() = default;
        explicit Bytes(const SharedText &text);
        std::size_t size() const { return m_size; }
        char operator[](std::size_t k) const;
        // The UTF-16 of [from, to).
        QString decode(std::size_t from, std::size_t to) const;
        // The first byte in [from, to) that may start a line break (CR, LF, or the first byte of
        // U+2029, U+FDD0, U+FDD1), or `to`.
        std::size_t nextBreakCandidate(std::size_t from, std::size_t to) const;
        // Shows only the first `size` bytes.
        void truncate(std::size_t size) { m_size = std::min(m_size, size); }

    private:
        // Piece `k`'s bytes; a piece made when read is made again once it has left the few kept.
        std::string_view piece(std::size_t k) const;

        std::vector<std::string_view> m_pieces;
        std::vector<std::function<std::string()>> m_makers; // for pieces made when read
        std::vector<std::size_t> m_starts; // where each piece starts, and the size at the end
        std::size_t m_size = 0;
        mutable std::size_t m_last = 0; // the piece read last
        // Its bytes, when still there: they may live in what is kept of a made piece, so a copy or
        // a move of the reader starts without them.
        struct LastBytes {
            std::string_view bytes;
            LastBytes() = default;
            LastBytes(const LastBytes &) {}
            LastBytes &operator=(const LastBytes &) {
                bytes = {};
                return *this;
            }
        };
        mutable LastBytes m_lastBytes;
        struct Made {
            std::size_t piece = 0;
            std::string bytes;
        };
        mutable std::vector<Made> m_made; // the pieces made last, a few
        mutable std::size_t m_nextMade = 0;
    };

private:
    struct Index;
    static std::unique_ptr<Index> makeIndex(const SharedText &text);
    // The highlights, shared between what was given last and what is shown: a text of megabytes
    // may have hundreds of thousands.
    using Spans = std::shared_ptr<const std::vector<TextSpan>>;
    void showIndex(Index &index, Spans spans);
    // `line` laid out at the view's width (kept for a while: painting, the caret and the mouse ask
    // for the same lines again and again).
    const QTextLayout &layoutOf(int line) const;
    void dropLayouts() const;
    int wrapWidth() const;
    qreal lineHeight(int line) const { return layoutOf(line).boundingRect().height(); }
    // The top of `line` in viewport coordinates, when it is on screen or just below it; a line
    // above the top line is given above the viewport.
    qreal lineTop(int line) const;
    // Scrolls by `rows` rows of text (negative: up).
    void scrollRows(int rows);
    void updateScrollBars();
    qsizetype clampOffset(qsizetype offset) const;
    void moveTo(qsizetype position, bool keepAnchor);
    // Tells of a new selection or caret.
    void selectionMoved();
    qsizetype verticalMove(qsizetype offset, int rows);
    qsizetype nextWord(qsizetype offset) const;
    qsizetype previousWord(qsizetype offset) const;
    bool handleKey(QKeyEvent *event);
    // Calls `f(rect)` for every highlighted piece inside `area` (viewport coordinates) and returns
    // the pieces, per line, in code units of the text.
    template <class F> std::vector<TextSpan> forEachVisibleHighlight(const QRect &area, F &&f) const;
    QString lineText(int line) const;
    // The byte of the UTF-8 text at which code unit `offset` stands.
    std::size_t byteOf(qsizetype offset) const;

    SharedText m_content;
    SharedText m_shown; // the text shown now
    Bytes m_text;       // its bytes
    qsizetype m_length = 0; // of the shown text, in code units
    // Where each line starts, in code units and in bytes of the text (8 bytes a line: a text of
    // empty lines has as many lines as bytes).
    std::vector<std::uint32_t> m_units{0};
    std::vector<std::uint32_t> m_bytes{0};
    Spans m_spans;        // shown now; never null
    Spans m_contentSpans; // given last; never null
    std::uint64_t m_generation = 0, m_shownGeneration = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> m_latest;

    int m_topRow = 0;
    int m_lastTopRow = 0; // rows of the last line the view may start with that may be scrolled past
    qreal m_goalX = -1; // the x the caret keeps while moving up and down; -1: none
    bool m_selectingWithMouse = false;
    int m_wheel = 0; // the wheel's turn not yet scrolled, in eighths of a degree
    bool m_caretShown = true;
    QBasicTimer m_blink;
    // Lines laid out, by line; dropped when the text, the width or the font changes.
    mutable std::unordered_map<int, std::unique_ptr<QTextLayout>> m_layouts;
};

} // namespace tw::ui
