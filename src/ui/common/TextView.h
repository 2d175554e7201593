// The one plain-text view of the program: the stand-in editor's editable text, the text tools' input
// (ToolTextEditor) and their read-only output (TextDisplay) are all shown by it. It keeps no copy of the text
// and no index of its own: it asks its text's lines (`TextLines`) for what it shows, lays out only the lines
// on screen (one QTextLayout each, kept while they stay in view) and paints them. A line far longer than a
// screen is laid out only around the place needed (wrapped, a piece of it at a time), so a line of
// megabytes costs what a screenful costs.
//
// Editing, caret moves, selection, the mouse, the clipboards, input methods and the undo history
// behave as in Qt's own plain-text editor on Linux, key for key: words stop at punctuation, Up on
// the first line and Down on the last leave the caret (with Shift they select to the text's ends),
// a click below the text puts the caret at its end, Shift+click after a double click extends by
// words, Page Down keeps the caret where it is on the screen, a middle click pastes the primary
// selection and every selection made offers it. One difference, for an idle editor's sake: the
// caret stops blinking, shown, ten blinks after the last input (as GTK's and Windows' carets do).
//
// Its jobs live apart: where the caret goes (TextMoves, by the word rules of WordRules), the lines
// laid out (LineLayouts), the keys and what each does (TextKeys); the view holds the text, the
// selection and the history, takes the input and paints.
//
// Offsets are UTF-16 code units from the start of the text. Main thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPoint>

#include "base/ChunkedText.h"
#include "base/SharedText.h"
#include "ui/common/EditHistory.h"
#include "ui/common/LineLayouts.h"
#include "ui/common/TextDrops.h"
#include "ui/common/TextKeys.h"
#include "ui/common/TextLines.h"
#include "ui/common/TextMoves.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;

namespace tw::ui {

// A caret and the other end of its selection (the anchor, where the selection began).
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

// A stretch of a text, in UTF-16 code units.
struct TextSpan {
    int start = 0;
    int length = 0;
    bool operator==(const TextSpan &) const = default;
};

class TextView : public QAbstractScrollArea, public TextCaret {
    Q_OBJECT
public:
    // Space around the text, in pixels (what Qt's editor keeps).
    static constexpr int kMargin = 4;
    // Lines longer than this many code units are laid out only around the place needed.
    static constexpr qsizetype kLongLine = LineLayouts::kLongLine;

    // An editable view of an empty text.
    explicit TextView(QWidget *parent = nullptr);
    ~TextView() override;

    // ---- The editable text ----
    // The text, shared: a copy costs its row of blocks. (A view showing other lines: empty.)
    const tw::ChunkedText &text() const { return m_text; }
    // The same for another thread, made at once: what is handed over after each edit.
    SharedText snapshot() const { return m_text.shared(); }
    // Starts afresh with `text`: no history, the caret at the start, unmodified.
    void setText(tw::ChunkedText text);
    // Replaces [from, to) by `inserted` as one step of the history; the caret goes after it.
    void replace(qsizetype from, qsizetype to, QStringView inserted);
    // Replaces the whole text by `text` as one step changing only what differs; the selection
    // (clamped) and what is shown stay where they were. The blocks of `text` are kept, not copied.
    void replaceAll(const tw::ChunkedText &text);
    // Changed on every edit, undo and redo.
    int revision() const { return m_revision; }

    // ---- What is shown ----
    qsizetype size() const { return m_lines->length(); }
    int lineCount() const { return m_lines->lineCount(); }
    qsizetype lineStart(int line) const { return m_lines->lineStart(line); }
    qsizetype lineEnd(int line) const { return m_lines->lineEnd(line); }
    int lineOf(qsizetype offset) const { return m_lines->lineOf(std::clamp<qsizetype>(offset, 0, size())); }
    // The text of [from, to) (clamped), as it is held.
    QString textOf(qsizetype from, qsizetype to) const;
    QString toPlainText() const { return textOf(0, size()); }

    QString selectedText() const { return textOf(selectionStart(), selectionEnd()); }
    // Selects from `anchor` to `position` (clamped, never inside a surrogate pair or a line break)
    // and scrolls the caret into view.
    void setSelection(qsizetype anchor, qsizetype position);
    void selectAll();
    // Scrolls so that `offset` is on screen.
    void ensureVisible(qsizetype offset);

    // The caret's box (or the box of the place before `offset`), in viewport coordinates; null for
    // a place not on screen when lines are wrapped.
    QRect cursorRect() const { return cursorRect(m_position); }
    QRect cursorRect(qsizetype offset) const;
    // Whether the caret's blink is running: only while it can be seen (the view focused in a window
    // that is shown and not minimized, the caret inside the viewport), and only for
    // kBlinksBeforeRest blinks after the last input; it then rests, shown, until the next input.
    bool caretBlinks() const { return m_blink.isActive(); }
    static constexpr int kBlinksBeforeRest = 10;
    // The offset nearest to a point of the viewport; below the last line: the text's end.
    qsizetype offsetAt(QPoint point) const;
    // The height of a line (lines that are not wrapped all have it).
    qreal lineHeight() const { return m_rowHeight; }
    // Where line 0, column 0 sits in the viewport, scrolling included (lines not wrapped).
    QPointF textOrigin() const;
    // The line shown at the top, and how many rows of it are scrolled past (of the piece of it at
    // the top, when it is a long wrapped line: see LineLayouts).
    int topLine() const;
    int topRow() const { return m_topRow; }
    void setTabStopDistance(qreal distance);
    // Lines wrapped at the view's width (a line longer than kLongLine in pieces, each starting a row).
    void setWrapsLines(bool wrap);
    // Space kept around the text, in pixels.
    void setMargin(int margin);

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);
    bool isModified() const { return !m_history.isClean(); }
    void setModified(bool modified);

    // Stretches shown on the accent colour, in order and not overlapping.
    void setHighlights(std::shared_ptr<const std::vector<TextSpan>> spans);
    // The highlighted stretches on screen now, cut where a line ends.
    std::vector<TextSpan> visibleHighlights() const;

    void undo();
    void redo();
    bool canUndo() const { return !m_readOnly && m_history.canUndo(); }
    bool canRedo() const { return !m_readOnly && m_history.canRedo(); }
    // About what the history holds now, in bytes, and the most it may hold.
    std::size_t undoBytes() const { return m_history.bytes(); }
    std::size_t undoBudget() const { return m_history.limitFor(m_text.bytes()); }
    void setUndoBudget(std::size_t bytes);

    void copy() const;
    void cut();
    void paste();

    // Text dragged onto an editable view is inserted where it is dropped; anything else is refused,
    // so that the source keeps it (see TextDrops.h). A file dropped (one, of this machine) goes to
    // `open`, which says whether it takes it, read-only or not; without one, files are refused.
    void setFileDrops(std::function<bool(const std::filesystem::path &)> open);

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // [from, from + removed) gave way to `added` units (the edit, undo or redo); the text and the
    // selection are in place already. Followed by textChanged, then selectionChanged if it moved.
    void contentsChange(qsizetype from, qsizetype removed, qsizetype added);
    void textChanged();
    // The caret or the anchor moved (edits included).
    void selectionChanged();
    void modificationChanged(bool modified);
    // What is shown moved in the viewport (scrolling).
    void scrolled();

protected:
    // What reads [from, to) later, for the primary selection: it must not need the view.
    virtual std::function<QString()> selectionReader(qsizetype from, qsizetype to) const;
    // Shows other lines than the editable text's (read-only; the view does not own them). Keeps
    // the place scrolled to and the selection, clamped; null goes back to the editable text.
    void showLines(const TextLines *lines);

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    bool event(QEvent *event) override;
    // An editable view keeps Tab for itself (a tab typed), as Qt's editor does.
    bool focusNextPrevChild(bool next) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;

private:
    using Layout = LineLayouts::Layout;
    class EditableLines;

    // ---- pieces and their layouts ----
    // The view goes up and down by pieces (LineLayouts): lines, but for the pieces a long wrapped
    // line is cut into. The vertical scroll bar counts them.
    int pieceCount() const { return m_layouts.pieceCount(); }
    int pieceOf(qsizetype offset) const { return m_wrap ? m_layouts.pieceOf(offset) : lineOf(offset); }
    int topPiece() const;
    const Layout &layoutOf(int piece, qsizetype near = -1) const { return m_layouts.of(piece, near); }
    void dropLayouts() const { m_layouts.drop(); }
    int rowsOf(int piece) const;
    qreal heightOf(int piece) const;
    qreal topMargin() const;
    // The top of `piece` in viewport coordinates (pieces above the top one: above the viewport;
    // wrapped pieces well below it: below).
    qreal pieceTop(int piece) const;
    // The offset at `x` (from the line's start) in row `row` of `piece`, laid out as `l`.
    qsizetype hit(int piece, const Layout &l, int row, qreal x) const;
    qreal wrapWidth() const;
    void fontChanged();
    void updateScrollBars();
    void updateLongestLine(int from, int to);
    // Scrolls by `rows` rows (negative: up).
    void scrollRows(int rows);
    void setTop(int piece, int row);
    qsizetype clampOffset(qsizetype offset) const;

    // ---- moving (see TextMoves) ----
    qsizetype nextCharacter(qsizetype offset) const { return moves::nextCharacter(*m_lines, offset); }
    qsizetype previousCharacter(qsizetype offset) const { return moves::previousCharacter(*m_lines, offset); }
    qsizetype previousCodePoint(qsizetype offset) const { return moves::previousCodePoint(*m_lines, offset); }
    bool rightToLeft(int line) const { return moves::rightToLeft(*m_lines, line); }
    qsizetype nextWord(qsizetype offset) const { return moves::nextWord(*m_lines, offset); }
    qsizetype previousWord(qsizetype offset) const { return moves::previousWord(*m_lines, offset); }
    std::optional<std::pair<qsizetype, qsizetype>> wordAt(qsizetype offset) const {
        return moves::wordAt(*m_lines, offset);
    }
    std::optional<qsizetype> startOfWord(qsizetype offset) const {
        return moves::startOfWord(*m_lines, offset);
    }
    std::optional<qsizetype> endOfWord(qsizetype offset) const { return moves::endOfWord(*m_lines, offset); }
    // The caret moved `rows` rows up or down at the x it keeps; none when there is no row there.
    std::optional<qsizetype> verticalMove(qsizetype offset, int rows);
    // The x of `offset` from its line's start, in pixels.
    qreal xOf(qsizetype offset) const;
    qsizetype rowStart(qsizetype offset) const;
    qsizetype rowEnd(qsizetype offset) const;
    void pageUpDown(bool down, bool select);
    // What a key of the table (TextKeys) does: a move (with the selection when `select`), an edit.
    void moveBy(TextCommand command, bool select);
    void editBy(TextCommand command, const QKeyEvent *event);
    // Moves the caret (the anchor too unless `keepAnchor`), as the keys and the mouse do.
    void moveTo(qsizetype position, bool keepAnchor);
    void setSelectionQuietly(qsizetype anchor, qsizetype position);
    // After the user made a selection: offers it as the primary selection.
    void offerSelection() const;
    void selectionMoved(qsizetype oldAnchor, qsizetype oldPosition);
    void repaintSelection(qsizetype oldAnchor, qsizetype oldPosition);

    // ---- editing ----
    // Replaces [from, to) by `inserted` as the user does (one step, merged as its kind says); the
    // caret goes after it.
    void edit(qsizetype from, qsizetype to, const tw::ChunkedText &inserted, EditHistory::Kind kind);
    void insertTyped(const QString &text);
    void insertBlock(QString text);
    void eraseTo(qsizetype other, bool oneCharacter);
    // Puts `inserted` in place of [from, to) and tells of it; the selection goes to (anchor, position).
    void change(qsizetype from, qsizetype to, const tw::ChunkedText &inserted, qsizetype anchor,
                qsizetype position, bool reveal);
    void apply(const EditHistory::Step &step, bool forward);
    // The selection now is the user's (what a program's change, undone, puts back).
    void userActed();
    // Held while a handler of the user's input runs: what it selects is the user's.
    class UserInput {
    public:
        explicit UserInput(TextView &view);
        ~UserInput();
        UserInput(const UserInput &) = delete;
        UserInput &operator=(const UserInput &) = delete;

    private:
        TextView &m_view;
    };
    void modifiedMaybeChanged(bool before);
    // Inserts the text of `data` at `at` (-1: in place of the selection); whether anything changed.
    bool insertFromMimeData(const QMimeData *data, qsizetype at);
    // What a drag over the view does (a text onto a read-only view is refused).
    TextDrop dragDecision(const QDropEvent &event) const;
    // Accepts the drag now over the view as decided, or refuses it.
    void answerDrag(QDragMoveEvent *event);

    // ---- the mouse ----
    // A point of the viewport as a third click is compared with the double click before it.
    QPointF clickPoint(QPoint point) const;
    void extendByWords(qsizetype offset, qreal x);
    void extendByLines(qsizetype offset);
    void startDrag();

    // ---- the caret ----
    void restartBlink();
    // Starts the blink where it can be seen and stops it where it cannot, the phase kept.
    void updateBlink();
    bool caretCanBeSeen() const;
    void updateCaret();
    void updateLines(int first, int last);

    tw::ChunkedText m_text;
    std::unique_ptr<EditableLines> m_editable;
    const TextLines *m_lines = nullptr;
    LineLayouts m_layouts;
    qsizetype m_longestLine = 0; // in units, for the horizontal scroll range
    bool m_wrap = false;
    int m_margin = kMargin;
    qreal m_rowHeight = 16;
    qreal m_charWidth = 8;
    qreal m_tabStop = 32;
    bool m_readOnly = false;
    int m_revision = 0;
    int m_topRow = 0;     // rows of the piece at the top scrolled past
    int m_lastTopRow = 0; // rows of the last piece the view may start with that may be scrolled past
    int m_wheel = 0;      // the wheel's turn not yet scrolled, in eighths of a degree (wrapped lines)
    // The x the caret keeps while moving up and down, in pixels from the line's start; -1: none.
    qreal m_goalX = -1;
    // Where on the screen the caret stood when paging began; kept while the user pages on.
    std::optional<qreal> m_pageY;
    EditHistory m_history;
    // The selection as the user left it (moved over the program's changes since); whether the
    // newest step is a program's change with no input of the user's since.
    qsizetype m_userAnchor = 0, m_userPosition = 0;
    bool m_programStepOpen = false;
    std::shared_ptr<const std::vector<TextSpan>> m_spans;

    // The mouse: the word or line a double or triple click selected (extended by words or lines
    // while it lasts), a press inside the selection that may start a drag.
    std::optional<std::pair<qsizetype, qsizetype>> m_clickedWord, m_clickedLine;
    qreal m_clickedWordX = -1, m_clickedLineX = -1; // the x kept for up and down when one comes back
    bool m_mousePressed = false;
    bool m_mightDrag = false;
    QPoint m_pressPoint;
    QPointF m_doubleClickPoint; // as clickPoint gives it
    QElapsedTimer m_sinceDoubleClick;
    std::optional<qsizetype> m_dropAt;
    // The drag over the view, decided when it came in.
    std::optional<TextDrop> m_drag;
    std::function<bool(const std::filesystem::path &)> m_openFile;

    QString m_preedit;
    int m_preeditCursor = 0;
    QBasicTimer m_blink;
    bool m_caretShown = true;
    int m_blinkTicksLeft = 0; // half-blinks left before the caret rests
};

} // namespace tw::ui
