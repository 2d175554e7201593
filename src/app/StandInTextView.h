// The stand-in editor's text view: a plain-text editor over one shared UTF-16 text and an index of
// where its lines start. Only the lines on screen are laid out and painted, one QTextLayout each, so
// a file of any number of lines costs what its visible lines cost; replacing the whole text (a
// substitution over a file) swaps the shared text and rebuilds the line index, nothing else.
// Lines are divided at "\n" only; every other character is kept as written.
// Offsets are UTF-16 code units from the start of the text. Main thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>

#include "ui/common/ToolViewSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class QTextLayout;
class QMenu;

namespace tw::app {

class StandInTextView : public QAbstractScrollArea, public ui::TextCaret {
    Q_OBJECT
public:
    using Text = std::shared_ptr<const std::u16string>;

    // What the undo history may hold, about, in bytes, unless three times the text is more. The
    // oldest steps go first; the newest always stays.
    static constexpr std::size_t kDefaultUndoBudget = std::size_t(8) << 20;
    // Space around the text inside the viewport, in pixels.
    static constexpr int kMargin = 4;
    // Lines longer than this many characters are laid out only around the place needed.
    static constexpr qsizetype kLongLine = 4096;

    explicit StandInTextView(QWidget *parent = nullptr);
    ~StandInTextView() override;

    // The text, shared: it is never changed in place, each edit makes a new one.
    const Text &text() const { return m_text; }
    QStringView view() const { return QStringView(m_text->data(), qsizetype(m_text->size())); }
    qsizetype size() const { return qsizetype(m_text->size()); }
    QString toPlainText() const { return view().toString(); }
    // Starts afresh with `text`: no history, the caret at the start, unmodified.
    void setText(Text text);
    // Replaces [from, to) by `inserted` as one step of the history; the caret goes after it.
    void replace(qsizetype from, qsizetype to, QStringView inserted);
    // Replaces the whole text by `text` as one step changing only what differs; the selection
    // (clamped) and what is shown stay where they were. Nothing is copied: the text is kept shared.
    void replaceAll(Text text);
    // Changed on every edit, undo and redo.
    int revision() const { return m_revision; }

    int lineCount() const { return int(m_lines.size()); }
    qsizetype lineStart(int line) const { return m_lines[std::size_t(line)]; }
    // The offset of the end of `line`, before its line feed.
    qsizetype lineEnd(int line) const;
    int lineOf(qsizetype offset) const;

    QString selectedText() const;
    // Selects from `anchor` to `position` (clamped, never inside a surrogate pair) and scrolls the
    // caret into view.
    void setSelection(qsizetype anchor, qsizetype position);
    void selectAll();
    void ensureCaretVisible();

    // The caret's box (or the box of the place before `offset`), in viewport coordinates.
    QRect cursorRect() const { return cursorRect(m_position); }
    QRect cursorRect(qsizetype offset) const;
    // The offset nearest to a point of the viewport.
    qsizetype offsetAt(QPoint point) const;
    int lineHeight() const { return m_lineHeight; }
    // Where line 0, column 0 sits in the viewport, scrolling included.
    QPoint textOrigin() const;
    void setTabStopDistance(qreal distance);

    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);
    bool isModified() const { return m_index != m_clean; }
    void setModified(bool modified);

    void undo();
    void redo();
    bool canUndo() const { return m_index > 0; }
    bool canRedo() const { return m_index < m_steps.size(); }
    // About what the history holds now, in bytes.
    std::size_t undoBytes() const { return m_undoBytes; }
    std::size_t undoBudget() const;
    void setUndoBudget(std::size_t bytes);

    void copy() const;
    void cut();
    void paste();

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    void textChanged();
    // The caret or the anchor moved (edits included).
    void selectionChanged();
    void modificationChanged(bool modified);
    // What is shown moved in the viewport (scrolling).
    void scrolled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    bool event(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;

private:
    struct Step {
        // A span: at `at`, `removed` gave way to `inserted`. A whole step (`whole`): the text went
        // from `before` to `after`, both shared.
        qsizetype at = 0;
        std::u16string removed, inserted;
        bool whole = false;
        Text before, after;
        qsizetype anchorBefore = 0, positionBefore = 0, anchorAfter = 0, positionAfter = 0;
        // Typed characters and erased ones merge with the step before them while they follow on.
        enum class Kind { other, typing, erasing } kind = Kind::other;
        std::size_t cost() const;
    };

    void fontChanged();
    void reindex(qsizetype at, qsizetype removed, qsizetype added);
    void reindexAll();
    // Puts `text` in place, with the line index changed for [at, at + removed) becoming `added`
    // long, and the selection (shown when `reveal`); emits textChanged, then selectionChanged.
    void install(Text text, qsizetype at, qsizetype removed, qsizetype added, qsizetype anchor,
                 qsizetype position, bool reveal);
    void edit(qsizetype from, qsizetype to, QStringView inserted, Step::Kind kind);
    void push(Step step);
    void apply(const Step &step, bool forward);
    void moveTo(qsizetype position, bool keepAnchor);
    void setSelectionQuietly(qsizetype anchor, qsizetype position);
    qsizetype clampOffset(qsizetype offset) const;
    // One line laid out: its text from `from` on (the line's start but for a very long line),
    // placed at `x` from the line's start.
    struct Layout {
        std::unique_ptr<QTextLayout> layout;
        qsizetype from = 0;
        qreal x = 0;
    };
    // Lays out `line`, of a very long one only the part around offset `near`; with the input
    // method's composition at the caret when `withPreedit`.
    Layout layoutLine(int line, qsizetype near, bool withPreedit) const;
    int visibleLines() const;
    void updateScrollBars();
    qsizetype nextCharacter(qsizetype offset) const;
    qsizetype previousCharacter(qsizetype offset) const;
    qsizetype nextWord(qsizetype offset) const;
    qsizetype previousWord(qsizetype offset) const;
    qsizetype verticalMove(qsizetype offset, int lines);
    void insertTyped(const QString &text);
    void eraseTo(qsizetype other);
    bool handleStandardKey(QKeyEvent *event);
    void restartBlink();
    void updateCaret();
    void modifiedMaybeChanged(bool before);

    Text m_text;
    std::vector<qsizetype> m_lines{0};
    qsizetype m_longestLine = 0;
    // The x the caret keeps while moving up and down, in pixels from the line's start; -1: none.
    qreal m_goalX = -1;
    int m_lineHeight = 16;
    qreal m_ascent = 12;
    qreal m_charWidth = 8;
    qreal m_tabStop = 32;
    bool m_readOnly = false;
    int m_revision = 0;

    std::deque<Step> m_steps;
    // Steps before it are done; from it on they are undone.
    std::size_t m_index = 0;
    // The index at which the text is the saved one; SIZE_MAX when no index gets there.
    std::size_t m_clean = 0;
    std::size_t m_undoBytes = 0;
    std::size_t m_undoBudget = kDefaultUndoBudget;
    bool m_merging = false;

    QString m_preedit;
    int m_preeditCursor = 0;
    QBasicTimer m_blink;
    bool m_caretShown = true;
    bool m_selectingWithMouse = false;
};

} // namespace tw::app
