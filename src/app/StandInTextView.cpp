/*
 * A scrolling plain-text editor widget that keeps its whole text as one shared, immutable UTF-16
 * string and replaces it with a new string on every change. A sorted vector of line-start offsets
 * maps offsets to lines and back; `reindex` updates it incrementally for small edits and
 * `reindexAll` rebuilds it for large ones. Every edit runs through `edit` or `replaceAll`, then
 * `apply`, which calls `install` to swap in the new string, update the index, selection and scroll
 * bars and emit signals, and then `push`, which records the step in an undo history that merges
 * runs of typing or erasing and trims itself to a byte budget. Painting, caret placement and
 * hit-testing each lay out one line at a time with `QTextLayout`; on very long lines only a window
 * around the point of interest is laid out. Keyboard, mouse and input-method events are turned
 * into selection moves and edits on top of these methods.
 */
#include "app/StandInTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tw::app {

namespace {

// Wide enough for any line: lines never wrap.
constexpr qreal kNoWrapWidth = 1e6;

// Copies the UTF-16 code units of a Qt string into a standard string; `QChar` and `char16_t` are
// both 16-bit units, so the data is reinterpreted rather than converted.
std::u16string toU16(QStringView s) {
    return std::u16string(reinterpret_cast<const char16_t *>(s.data()), std::size_t(s.size()));
}

} // namespace

std::size_t StandInTextView::Step::cost() const {
    // Both texts as UTF-16, plus the bookkeeping of a step.
    const std::size_t chars = whole ? before->size() + after->size() : removed.size() + inserted.size();
    // The 64 is a fixed per-step charge. For example, typing "ab" over nothing costs 2 × 2 + 64 =
    // 68 bytes. A whole-text step counts both full texts even though it shares them.
    return chars * sizeof(char16_t) + 64;
}

StandInTextView::StandInTextView(QWidget *parent)
    : QAbstractScrollArea(parent), m_text(std::make_shared<const std::u16string>()) {
    // Without this attribute the widget receives no input-method events.
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    viewport()->setBackgroundRole(QPalette::Base);
    // The font is fixed-pitch because scroll widths and long-line positions assume every character
    // is as wide as an "x".
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    // Metrics are computed here so that line height and character width are set before any layout
    // or paint uses them.
    fontChanged();
    // The vertical bar counts lines rather than pixels, so one step scrolls by one line.
    verticalScrollBar()->setSingleStep(1);
}

StandInTextView::~StandInTextView() = default;

void StandInTextView::fontChanged() {
    const QFontMetricsF metrics(font());
    // The height is rounded up and kept at least 1 because it divides pixel distances into line
    // counts; a height of 15.2 gives 16.
    m_lineHeight = std::max(1, int(std::ceil(metrics.height())));
    m_ascent = metrics.ascent();
    // Kept at least 1 because it divides x positions into column estimates.
    m_charWidth = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('x')));
    updateScrollBars();
    viewport()->update();
}

void StandInTextView::changeEvent(QEvent *event) {
    // A new font changes the line height and character width that every position depends on.
    if (event->type() == QEvent::FontChange)
        fontChanged();
    QAbstractScrollArea::changeEvent(event);
}

void StandInTextView::setTabStopDistance(qreal distance) {
    // The distance only reaches the screen through `layoutLine`. Scroll ranges are not recomputed
    // because they count every character as an "x".
    m_tabStop = distance;
    viewport()->update();
}

// ---- the text and its line index ----

qsizetype StandInTextView::lineEnd(int line) const {
    // `m_lines` holds the offset where each line starts, so a line ends one unit before the next
    // start, at its '\n'; the last line ends at the end of the text. For "ab\ncd", m_lines is {0,
    // 3}, so lineEnd(0) is 2 and lineEnd(1) is 5.
    return std::size_t(line) + 1 < m_lines.size() ? m_lines[std::size_t(line) + 1] - 1 : size();
}

int StandInTextView::lineOf(qsizetype offset) const {
    return int(std::upper_bound(m_lines.begin(), m_lines.end(), offset) - m_lines.begin()) - 1;
}

void StandInTextView::reindexAll() {
    const std::u16string &text = *m_text;
    // The first line starts at 0 even in an empty text, so there is at least one line.
    m_lines.assign(1, 0);
    m_longestLine = 0;
    const char16_t *data = text.data();
    const std::size_t n = text.size();
    std::size_t start = 0;
    for (const char16_t *p = data, *end = data + n;
         (p = std::find(p, end, u'\n')) != end; ++p) {
        const auto next = qsizetype(p - data) + 1;
        // The length of the line that ends at this '\n', without the break itself; `m_longestLine`
        // is counted in UTF-16 units.
        m_longestLine = std::max(m_longestLine, next - 1 - qsizetype(start));
        m_lines.push_back(next);
        start = std::size_t(next);
    }
    // The line after the last break, which is empty when the text ends with '\n'.
    m_longestLine = std::max(m_longestLine, qsizetype(n - start));
}

void StandInTextView::reindex(qsizetype at, qsizetype removed, qsizetype added) {
    // Line starts inside the removed span go, those of the inserted text come, those after shift.
    const auto first = std::upper_bound(m_lines.begin(), m_lines.end(), at);
    // Starts up to and including at + removed were made by breaks inside the removed span.
    // Deleting the '\n' of "ab\ncd" (at 2, removed 1) selects {3}, leaving {0}.
    const auto last = std::upper_bound(first, m_lines.end(), at + removed);
    const qsizetype delta = added - removed;
    std::vector<qsizetype> starts;
    const char16_t *data = m_text->data();
    // Finds the breaks in the inserted text; each one starts a line at the unit after it.
    for (const char16_t *p = data + at, *end = data + at + added; (p = std::find(p, end, u'\n')) != end; ++p)
        starts.push_back(qsizetype(p - data) + 1);
    const auto kept = m_lines.erase(first, last);
    // Starts after the edit shift by the change in length. Inserting the new starts, which lie
    // between at + 1 and at + added, between the kept ones keeps the vector sorted.
    for (auto it = kept; it != m_lines.end(); ++it)
        *it += delta;
    const auto inserted = m_lines.insert(kept, starts.begin(), starts.end());
    // The lines touched may have grown; a line that shrank leaves the width as it was until the
    // next whole reindex (a scroll range a little wide, never too narrow).
    const int from = int(inserted - m_lines.begin()) - 1;
    // Rechecks the line holding `at`, the new lines and the one after them, within the line count.
    for (int line = std::max(0, from), to = std::min(lineCount() - 1, from + int(starts.size()) + 1);
         line <= to; ++line)
        m_longestLine = std::max(m_longestLine, lineEnd(line) - lineStart(line));
}

void StandInTextView::install(Text text, qsizetype at, qsizetype removed, qsizetype added, qsizetype anchor,
                              qsizetype position, bool reveal) {
    // Saved so that `selectionChanged` is emitted only when the selection really moved.
    const qsizetype oldAnchor = m_anchor, oldPosition = m_position;
    m_text = std::move(text);
    // A change of most of the text is indexed anew in one pass.
    if (removed + added > size() / 2)
        reindexAll();
    else
        reindex(at, removed, added);
    ++m_revision;
    // Any pending composition is dropped with each change to the text.
    m_preedit.clear();
    // The next vertical move measures its goal x afresh.
    m_goalX = -1;
    // The selection is in place before anyone hears of the change.
    setSelectionQuietly(anchor, position);
    // The scroll ranges must follow the new line count before `ensureCaretVisible` sets a value
    // within them.
    updateScrollBars();
    if (reveal)
        ensureCaretVisible();
    restartBlink();
    viewport()->update();
    updateMicroFocus();
    // Signals come last, so listeners see the text, index, selection and scroll state all updated.
    emit textChanged();
    if (m_anchor != oldAnchor || m_position != oldPosition)
        emit selectionChanged();
}

void StandInTextView::setText(Text text) {
    const bool wasModified = isModified();
    // A new text starts a new history and is not itself an undoable step.
    m_steps.clear();
    m_index = 0;
    // `m_clean` is the history index at which the text counts as unmodified; `setModified(true)`
    // stores SIZE_MAX, so no index matches it.
    m_clean = 0;
    m_undoBytes = 0;
    m_merging = false;
    // A null text becomes an empty string, so `m_text` is never null.
    m_text = text ? std::move(text) : std::make_shared<const std::u16string>();
    reindexAll();
    ++m_revision;
    m_anchor = m_position = 0;
    m_goalX = -1;
    updateScrollBars();
    // Set after `updateScrollBars`, so the value falls within the new ranges.
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    emit textChanged();
    emit selectionChanged();
    modifiedMaybeChanged(wasModified);
}

qsizetype StandInTextView::clampOffset(qsizetype offset) const {
    offset = std::clamp<qsizetype>(offset, 0, size());
    // Never between the two halves of a surrogate pair.
    const QStringView text = view();
    // For example, with a surrogate pair at 4 and 5, an offset of 5 becomes 4.
    if (offset > 0 && offset < size() && text[offset].isLowSurrogate() && text[offset - 1].isHighSurrogate())
        --offset;
    return offset;
}

QString StandInTextView::selectedText() const {
    // The selection's bounds are already clamped, so the slice stays within the text.
    return view().sliced(selectionStart(), selectionEnd() - selectionStart()).toString();
}

// ---- editing and its history ----

void StandInTextView::replace(qsizetype from, qsizetype to, QStringView inserted) {
    // Steps of kind `other` never merge with neighbouring steps in `push`.
    edit(from, to, inserted, Step::Kind::other);
}

void StandInTextView::edit(qsizetype from, qsizetype to, QStringView inserted, Step::Kind kind) {
    from = clampOffset(from);
    // A `to` before `from` yields an empty removal rather than a negative length.
    to = std::max(from, clampOffset(to));
    Step step;
    step.at = from;
    step.removed = toU16(view().sliced(from, to - from));
    step.inserted = toU16(inserted);
    step.anchorBefore = m_anchor;
    step.positionBefore = m_position;
    // After the edit the caret sits collapsed just past the inserted text.
    step.anchorAfter = step.positionAfter = from + inserted.size();
    step.kind = kind;
    // A change that alters nothing records no step, but the selection still collapses to where it
    // would have been.
    if (step.removed.empty() && step.inserted.empty()) {
        setSelection(step.anchorAfter, step.positionAfter);
        return;
    }
    // The text is installed first; `push` then records the step, possibly folding it into the
    // previous one.
    apply(step, true);
    push(std::move(step));
}

void StandInTextView::replaceAll(Text text) {
    // A null text means an empty one.
    if (!text)
        text = std::make_shared<const std::u16string>();
    const std::u16string &old = *m_text, &now = *text;
    // The same string, or one with equal contents, changes nothing and emits nothing.
    if (text == m_text || old == now)
        return;
    // What differs: everything between the common start and the common end.
    const std::size_t shorter = std::min(old.size(), now.size());
    // The suffix search is limited to what the prefix left of the shorter text, so the two never
    // overlap. Old "abcd" and new "abXd" give a prefix of 2 and a suffix of 1, so "c" is removed
    // and "X" added at 2.
    const std::size_t prefix = std::size_t(
        std::mismatch(old.begin(), old.begin() + qsizetype(shorter), now.begin()).first - old.begin());
    const std::size_t suffix = std::size_t(
        std::mismatch(old.rbegin(), old.rbegin() + qsizetype(shorter - prefix), now.rbegin()).first -
        old.rbegin());
    const auto removed = qsizetype(old.size() - prefix - suffix), added = qsizetype(now.size() - prefix - suffix);
    Step step;
    step.at = qsizetype(prefix);
    // A large span keeps the two texts as they are (shared), a small one only what differs.
    step.whole = std::max(removed, added) >= (1 << 16);
    if (step.whole) {
        step.before = m_text;
        step.after = text;
    } else {
        step.removed = old.substr(prefix, std::size_t(removed));
        step.inserted = now.substr(prefix, std::size_t(added));
    }
    step.anchorBefore = m_anchor;
    step.positionBefore = m_position;
    // The selection stays where it is, clamped to the new text.
    step.anchorAfter = std::min(m_anchor, qsizetype(now.size()));
    step.positionAfter = std::min(m_position, qsizetype(now.size()));
    // The scroll positions are read before the change and set again after it, so the view stays on
    // the same lines as far as the new range allows.
    const int vertical = verticalScrollBar()->value(), horizontal = horizontalScrollBar()->value();
    const bool wasModified = isModified();
    // `reveal` is false so the caret does not pull the view.
    install(std::move(text), qsizetype(prefix), removed, added, step.anchorAfter, step.positionAfter, false);
    verticalScrollBar()->setValue(vertical);
    horizontalScrollBar()->setValue(horizontal);
    push(std::move(step));
    modifiedMaybeChanged(wasModified);
}

void StandInTextView::apply(const Step &step, bool forward) {
    // Forward installs the step's result (doing or redoing it); backward restores the text and
    // selection from before it (undoing it).
    const qsizetype anchor = forward ? step.anchorAfter : step.anchorBefore;
    const qsizetype position = forward ? step.positionAfter : step.positionBefore;
    if (step.whole) {
        const Text &to = forward ? step.after : step.before;
        const Text &from = forward ? step.before : step.after;
        // A whole-text step is indexed as if everything from `at` to the end were replaced, which
        // usually makes `install` rebuild the index in one pass.
        install(to, step.at, qsizetype(from->size()) - step.at, qsizetype(to->size()) - step.at, anchor, position,
                true);
        return;
    }
    // `out` is the span that leaves the current text and `in` the span that replaces it; undo
    // swaps the roles.
    const std::u16string &out = forward ? step.removed : step.inserted;
    const std::u16string &in = forward ? step.inserted : step.removed;
    // A new string is built each time; the old one is const and stays intact for anyone still
    // holding it.
    auto text = std::make_shared<std::u16string>();
    text->reserve(m_text->size() - out.size() + in.size());
    // The new string is the unchanged prefix, then `in`, then everything after `out`.
    text->append(*m_text, 0, std::size_t(step.at));
    text->append(in);
    text->append(*m_text, std::size_t(step.at) + out.size());
    install(std::move(text), step.at, qsizetype(out.size()), qsizetype(in.size()), anchor, position, true);
}

void StandInTextView::push(Step step) {
    const bool wasModified = isModified();
    // What was undone is gone once something new is done.
    while (m_steps.size() > m_index) {
        m_undoBytes -= m_steps.back().cost();
        m_steps.pop_back();
    }
    // If the clean point was among the dropped steps, no reachable index is clean any more.
    if (m_clean > m_index && m_clean != SIZE_MAX)
        m_clean = SIZE_MAX;
    Step *last = m_steps.empty() ? nullptr : &m_steps.back();
    // A step joins the last one only while merging is on, neither holds whole texts, both have the
    // same kind, and the last step is not the clean point, so an undo still returns to the saved
    // state. Typing must continue exactly where the last insertion ended, remove nothing, and not
    // follow a '\n'. Erasing must remove only and sit just before the last removal (backspace) or
    // at the same offset (forward delete).
    const bool follows =
        last && m_merging && !step.whole && !last->whole && step.kind == last->kind && m_clean != m_index &&
        ((step.kind == Step::Kind::typing && step.at == last->at + qsizetype(last->inserted.size()) &&
          step.removed.empty() && last->inserted.back() != u'\n') ||
         (step.kind == Step::Kind::erasing && step.inserted.empty() && last->inserted.empty() &&
          (step.at + qsizetype(step.removed.size()) == last->at || step.at == last->at)));
    if (follows) {
        m_undoBytes -= last->cost();
        if (step.kind == Step::Kind::typing) {
            last->inserted += step.inserted;
        } else if (step.at + qsizetype(step.removed.size()) == last->at) {
            last->removed.insert(0, step.removed); // backspace
            last->at = step.at;
        } else {
            last->removed += step.removed; // delete forward
        }
        // The merged step now leaves the selection where the newest edit left it.
        last->anchorAfter = step.anchorAfter;
        last->positionAfter = step.positionAfter;
        m_undoBytes += last->cost();
    } else {
        m_undoBytes += step.cost();
        m_steps.push_back(std::move(step));
        ++m_index;
    }
    // The next edit may join this one; undo, redo, caret moves and `setModified` turn merging off.
    m_merging = true;
    // The oldest steps go while the history is over its budget; the newest stays.
    while (m_undoBytes > undoBudget() && m_steps.size() > 1) {
        m_undoBytes -= m_steps.front().cost();
        m_steps.pop_front();
        --m_index;
        // Dropping the front shifts every index down by one. A clean point at 0 was the dropped
        // state itself and cannot be reached again.
        m_clean = m_clean == 0 || m_clean == SIZE_MAX ? SIZE_MAX : m_clean - 1;
    }
    modifiedMaybeChanged(wasModified);
}

std::size_t StandInTextView::undoBudget() const {
    // A large file gets room for a few steps of its size.
    return std::max(m_undoBudget, m_text->size() * sizeof(char16_t) * 3);
}

void StandInTextView::setUndoBudget(std::size_t bytes) {
    m_undoBudget = bytes;
}

void StandInTextView::undo() {
    // Read-only is not checked here; the key path checks it before calling undo.
    if (!canUndo())
        return;
    const bool wasModified = isModified();
    // After an undo, new typing starts its own step rather than extending the one before.
    m_merging = false;
    --m_index;
    // The step just below the index is the newest one applied; it is played backwards.
    apply(m_steps[m_index], false);
    modifiedMaybeChanged(wasModified);
}

void StandInTextView::redo() {
    if (!canRedo())
        return;
    const bool wasModified = isModified();
    m_merging = false;
    ++m_index;
    // The step at the old index is the next one undone; it is played forwards.
    apply(m_steps[m_index - 1], true);
    modifiedMaybeChanged(wasModified);
}

void StandInTextView::setModified(bool modified) {
    const bool wasModified = isModified();
    // False marks the current history index as the unmodified state; true leaves no index
    // unmodified.
    m_clean = modified ? SIZE_MAX : m_index;
    // Further typing starts a new step, so undo can land exactly on the state just marked.
    m_merging = false;
    modifiedMaybeChanged(wasModified);
}

void StandInTextView::modifiedMaybeChanged(bool before) {
    // Callers read `isModified()` before their change and pass it here, so the signal fires only
    // when the state flips.
    if (isModified() != before)
        emit modificationChanged(isModified());
}

void StandInTextView::setReadOnly(bool readOnly) {
    // Typing, erasing, the clipboard paths, the key paths and input-method events check this flag;
    // `replace`, `replaceAll` and `setText` do not.
    m_readOnly = readOnly;
    setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
}

void StandInTextView::insertTyped(const QString &text) {
    if (m_readOnly)
        return;
    // Text typed over a selection starts a run of typing; a line break ends one.
    edit(selectionStart(), selectionEnd(), text,
         text.contains(QLatin1Char('\n')) ? Step::Kind::other : Step::Kind::typing);
}

void StandInTextView::eraseTo(qsizetype other) {
    if (m_readOnly)
        return;
    if (hasSelection()) {
        // A selection is erased as one step of kind `other`, whichever direction the key points.
        edit(selectionStart(), selectionEnd(), {}, Step::Kind::other);
        return;
    }
    // `other` may lie on either side of the caret.
    edit(std::min(other, m_position), std::max(other, m_position), {}, Step::Kind::erasing);
}

void StandInTextView::copy() const {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void StandInTextView::cut() {
    if (!hasSelection() || m_readOnly)
        return;
    // The text is copied before `edit` collapses the selection.
    copy();
    edit(selectionStart(), selectionEnd(), {}, Step::Kind::other);
}

void StandInTextView::paste() {
    if (m_readOnly)
        return;
    QString text = QGuiApplication::clipboard()->text();
    // Line breaks of other systems become line feeds.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // An empty clipboard leaves the text and the selection as they are.
    if (!text.isEmpty())
        edit(selectionStart(), selectionEnd(), text, Step::Kind::other);
}

// ---- the selection and moving ----

void StandInTextView::setSelectionQuietly(qsizetype anchor, qsizetype position) {
    // Both ends are clamped but nothing is repainted or signalled; callers such as `install` do
    // that.
    m_anchor = clampOffset(anchor);
    m_position = clampOffset(position);
}

void StandInTextView::setSelection(qsizetype anchor, qsizetype position) {
    const qsizetype oldAnchor = m_anchor, oldPosition = m_position;
    setSelectionQuietly(anchor, position);
    // The caret blink restarts even when nothing moved, so it shows solid after every attempted
    // move.
    restartBlink();
    // Selecting what is selected already moves nothing on screen.
    if (m_anchor == oldAnchor && m_position == oldPosition)
        return;
    ensureCaretVisible();
    viewport()->update();
    updateMicroFocus();
    emit selectionChanged();
}

void StandInTextView::selectAll() {
    setSelection(0, size());
}

void StandInTextView::moveTo(qsizetype position, bool keepAnchor) {
    // A caret move ends the current run, so typing after it starts a new undo step.
    m_merging = false;
    setSelection(keepAnchor ? m_anchor : position, position);
}

qsizetype StandInTextView::nextCharacter(qsizetype offset) const {
    const int line = lineOf(offset);
    // At a line's end the step crosses the '\n' (or stays at the end of the text).
    if (offset >= lineEnd(line))
        return std::min(size(), offset + 1);
    const Layout l = layoutLine(line, offset, false);
    // `QTextLayout` cursor positions step over whole grapheme clusters, such as a surrogate pair.
    return l.from + l.layout->nextCursorPosition(int(offset - l.from));
}

qsizetype StandInTextView::previousCharacter(qsizetype offset) const {
    const int line = lineOf(offset);
    if (offset <= lineStart(line))
        return std::max<qsizetype>(0, offset - 1);
    const Layout l = layoutLine(line, offset, false);
    return l.from + l.layout->previousCursorPosition(int(offset - l.from));
}

qsizetype StandInTextView::nextWord(qsizetype offset) const {
    const QStringView text = view();
    const qsizetype end = lineEnd(lineOf(offset));
    // At a line's end the step only crosses the '\n'; otherwise the word search sees nothing past
    // this line.
    if (offset >= end)
        return std::min(size(), offset + 1);
    return ui::nextWordEnd(text.first(end), offset);
}

qsizetype StandInTextView::previousWord(qsizetype offset) const {
    const QStringView text = view();
    const qsizetype start = lineStart(lineOf(offset));
    if (offset <= start)
        return std::max<qsizetype>(0, offset - 1);
    // The search runs on the part of the line before the offset, and its result is made absolute
    // by adding the line start.
    return start + ui::previousWordStart(text.sliced(start, offset - start), offset - start);
}

qsizetype StandInTextView::verticalMove(qsizetype offset, int lines) {
    const int line = lineOf(offset);
    // The goal x is measured from the text origin, so scrolling between moves does not change it.
    if (m_goalX < 0)
        m_goalX = cursorRect(offset).x() - textOrigin().x();
    const int target = std::clamp(line + lines, 0, lineCount() - 1);
    // With no further line, the caret goes to the start or end of the whole text.
    if (target == line)
        return lines < 0 ? 0 : size();
    // The column the goal x would reach if every character were an "x" tells a very long line
    // which part to lay out.
    const Layout l = layoutLine(target, lineStart(target) + qsizetype(m_goalX / m_charWidth), false);
    // `l.x` is where the laid-out part begins, so the goal is made relative to it.
    return l.from + l.layout->lineAt(0).xToCursor(m_goalX - l.x);
}

bool StandInTextView::handleStandardKey(QKeyEvent *e) {
    struct Move {
        QKeySequence::StandardKey move, select;
        int kind;
    };
    // Line and block moves map to the same kinds, since a block here is a line.
    enum { character, characterBack, word, wordBack, lineUp, lineDown, home, end, top, bottom, pageUp, pageDown };
    static const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, character},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, characterBack},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, word},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, wordBack},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, lineUp},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, lineDown},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, home},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, end},
        {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, home},
        {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, end},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, top},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, bottom},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, pageUp},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, pageDown},
    };
    for (const Move &m : moves) {
        const bool select = e->matches(m.select);
        if (!select && !e->matches(m.move))
            continue;
        // Only vertical moves keep the goal x after the move.
        const bool vertical = m.kind == lineUp || m.kind == lineDown || m.kind == pageUp || m.kind == pageDown;
        const qsizetype p = m_position;
        // Moving without Shift over a selection lands on its side.
        if (!select && hasSelection() && (m.kind == character || m.kind == characterBack)) {
            moveTo(m.kind == character ? selectionEnd() : selectionStart(), false);
            return true;
        }
        qsizetype to = p;
        switch (m.kind) {
        case character: to = nextCharacter(p); break;
        case characterBack: to = previousCharacter(p); break;
        case word: to = nextWord(p); break;
        case wordBack: to = previousWord(p); break;
        case lineUp: to = verticalMove(p, -1); break;
        case lineDown: to = verticalMove(p, 1); break;
        case home: to = lineStart(lineOf(p)); break;
        case end: to = lineEnd(lineOf(p)); break;
        case top: to = 0; break;
        case bottom: to = size(); break;
        case pageUp:
        case pageDown: {
            // A page is one line less than the visible lines, so one line stays in view across the
            // jump.
            const int page = std::max(1, visibleLines() - 1);
            to = verticalMove(p, m.kind == pageUp ? -page : page);
            // The view scrolls by the same count as the caret moves, so the caret keeps its row on
            // screen.
            verticalScrollBar()->setValue(verticalScrollBar()->value() + (m.kind == pageUp ? -page : page));
            break;
        }
        }
        // The goal is saved and restored around the move so that successive vertical moves keep
        // aiming at the same x.
        const qreal goal = m_goalX;
        moveTo(to, select);
        if (vertical)
            m_goalX = goal;
        return true;
    }
    // Select all and copy work on read-only text; everything after the read-only check edits.
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        return true;
    }
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return true;
    }
    if (m_readOnly)
        return false;
    if (e->matches(QKeySequence::Undo)) {
        undo();
    } else if (e->matches(QKeySequence::Redo)) {
        redo();
    } else if (e->matches(QKeySequence::Cut)) {
        cut();
    } else if (e->matches(QKeySequence::Paste)) {
        paste();
    } else if (e->matches(QKeySequence::Delete)) {
        eraseTo(nextCharacter(m_position));
    } else if (e->matches(QKeySequence::DeleteStartOfWord)) {
        eraseTo(previousWord(m_position));
    } else if (e->matches(QKeySequence::DeleteEndOfWord)) {
        eraseTo(nextWord(m_position));
    } else if (e->matches(QKeySequence::InsertParagraphSeparator) ||
               e->matches(QKeySequence::InsertLineSeparator)) {
        insertTyped(QStringLiteral("\n"));
    } else {
        return false;
    }
    return true;
}

void StandInTextView::keyPressEvent(QKeyEvent *e) {
    if (handleStandardKey(e)) {
        // Line moves and unshifted page moves keep the goal x; any other handled key clears it.
        m_goalX = e->matches(QKeySequence::MoveToNextLine) || e->matches(QKeySequence::MoveToPreviousLine) ||
                          e->matches(QKeySequence::SelectNextLine) ||
                          e->matches(QKeySequence::SelectPreviousLine) ||
                          e->matches(QKeySequence::MoveToNextPage) || e->matches(QKeySequence::MoveToPreviousPage)
                      ? m_goalX
                      : -1;
        e->accept();
        return;
    }
    m_goalX = -1;
    // Backspace is handled here only with no modifier or Shift alone.
    if (!m_readOnly && e->key() == Qt::Key_Backspace && !(e->modifiers() & ~Qt::ShiftModifier)) {
        // Backspace erases a code point, so that a letter and its accent go one at a time.
        qsizetype to = m_position - 1;
        // With a caret at 6 after a pair at 4 and 5, `to` goes from 5 to 4, so the whole pair is
        // erased.
        if (to > 0 && view()[to].isLowSurrogate() && view()[to - 1].isHighSurrogate())
            --to;
        eraseTo(std::max<qsizetype>(0, to));
        e->accept();
        return;
    }
    const QString text = e->text();
    // Shift, keypad and group switch do not stop a key from typing its text.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if (!m_readOnly && e->key() == Qt::Key_Tab && !mods) {
        insertTyped(QStringLiteral("\t"));
        e->accept();
        return;
    }
    const bool printable = !text.isEmpty() && (text.front().isPrint() || text.front().isSurrogate() ||
                                               text.front() == QChar::Tabulation);
    // Ctrl+Alt is allowed as well, since AltGr arrives as that combination on Windows.
    if (!m_readOnly && printable && (!mods || mods == (Qt::ControlModifier | Qt::AltModifier))) {
        insertTyped(text);
        e->accept();
        return;
    }
    // Ignored keys go on to the parent widget.
    e->ignore();
}

bool StandInTextView::event(QEvent *e) {
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys the view handles are not taken by shortcuts while it has the focus.
        auto *key = static_cast<QKeyEvent *>(e);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        static const QKeySequence::StandardKey handled[] = {
            QKeySequence::Copy, QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Redo, QKeySequence::Undo,
            QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord, QKeySequence::MoveToStartOfDocument,
            QKeySequence::MoveToEndOfDocument, QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord,
            QKeySequence::SelectStartOfLine, QKeySequence::SelectEndOfLine, QKeySequence::SelectStartOfDocument,
            QKeySequence::SelectEndOfDocument, QKeySequence::SelectAll, QKeySequence::Delete,
            QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord};
        // Plain printable keys are taken too, so single-key shortcuts do not steal typing.
        bool take = (!key->text().isEmpty() && key->text().front().isPrint() && !mods);
        for (const auto k : handled)
            take = take || key->matches(k);
        if (take)
            e->accept();
        return QAbstractScrollArea::event(e);
    }
    return QAbstractScrollArea::event(e);
}

// ---- the mouse ----

void StandInTextView::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    m_goalX = -1;
    // The flag lets mouse moves extend the selection only for a drag that began with a left press
    // here.
    m_selectingWithMouse = true;
    // Shift-click extends the selection from the existing anchor.
    moveTo(offsetAt(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
}

void StandInTextView::mouseMoveEvent(QMouseEvent *e) {
    if (m_selectingWithMouse && (e->buttons() & Qt::LeftButton))
        moveTo(offsetAt(e->position().toPoint()), true);
}

void StandInTextView::mouseReleaseEvent(QMouseEvent *e) {
    m_selectingWithMouse = false;
    if (e->button() == Qt::LeftButton && hasSelection())
        ui::offerPrimarySelection([this] { return selectedText(); });
}

void StandInTextView::mouseDoubleClickEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton)
        return;
    const qsizetype at = offsetAt(e->position().toPoint());
    const int line = lineOf(at);
    const qsizetype start = lineStart(line);
    // The word is searched for within the clicked line, and its bounds are relative to the line
    // start.
    const auto [from, to] = ui::wordAround(view().sliced(start, lineEnd(line) - start), at - start);
    moveTo(start + from, false);
    // Two moves leave the anchor at the word's start and the caret at its end.
    moveTo(start + to, true);
}

void StandInTextView::contextMenuEvent(QContextMenuEvent *e) {
    QMenu menu(this);
    menu.addAction(tr("Undo"), QKeySequence::Undo, this, &StandInTextView::undo)->setEnabled(canUndo() && !m_readOnly);
    menu.addAction(tr("Redo"), QKeySequence::Redo, this, &StandInTextView::redo)->setEnabled(canRedo() && !m_readOnly);
    menu.addSeparator();
    menu.addAction(tr("Cut"), QKeySequence::Cut, this, &StandInTextView::cut)->setEnabled(hasSelection() && !m_readOnly);
    menu.addAction(tr("Copy"), QKeySequence::Copy, this, &StandInTextView::copy)->setEnabled(hasSelection());
    // Paste is enabled only when the clipboard holds text.
    menu.addAction(tr("Paste"), QKeySequence::Paste, this, &StandInTextView::paste)
        ->setEnabled(!m_readOnly && QGuiApplication::clipboard()->mimeData() &&
                     QGuiApplication::clipboard()->mimeData()->hasText());
    menu.addSeparator();
    menu.addAction(tr("Select All"), QKeySequence::SelectAll, this, &StandInTextView::selectAll);
    menu.exec(e->globalPos());
}

// ---- layout and painting ----

int StandInTextView::visibleLines() const {
    // At least one line, even in a viewport shorter than a line.
    return std::max(1, (viewport()->height() - kMargin) / m_lineHeight);
}

void StandInTextView::updateScrollBars() {
    QScrollBar *v = verticalScrollBar();
    const int page = visibleLines();
    v->setPageStep(page);
    // The range is in lines and stops where the last line reaches the bottom of the view.
    v->setRange(0, std::max(0, lineCount() - page));
    QScrollBar *h = horizontalScrollBar();
    // The width counts every character of the longest line as an "x", plus both margins.
    const int width = int(std::ceil(qreal(m_longestLine) * m_charWidth)) + 2 * kMargin + 2;
    h->setPageStep(viewport()->width());
    // One scroll step is two characters wide.
    h->setSingleStep(int(std::ceil(m_charWidth)) * 2);
    h->setRange(0, std::max(0, width - viewport()->width()));
}

QPoint StandInTextView::textOrigin() const {
    // The vertical scroll value is in lines, so it is turned into pixels here.
    return {kMargin - horizontalScrollBar()->value(), kMargin - verticalScrollBar()->value() * m_lineHeight};
}

StandInTextView::Layout StandInTextView::layoutLine(int line, qsizetype near, bool withPreedit) const {
    const qsizetype start = lineStart(line), end = lineEnd(line);
    Layout l;
    l.from = start;
    qsizetype to = end;
    if (end - start > kLongLine) {
        // Of a very long line only the part around `near` is laid out, placed as if every
        // character before it were as wide as an "x" (exact for the fixed-pitch font's own
        // characters), so that a megabyte on one line costs what a screenful costs.
        const QStringView text = view();
        l.from = std::clamp<qsizetype>(near - kLongLine / 2, start, end);
        to = std::min(end, l.from + kLongLine);
        // The window never starts on the second half of a surrogate pair or ends between its
        // halves.
        if (l.from > start && text[l.from].isLowSurrogate())
            --l.from;
        if (to < end && text[to].isLowSurrogate())
            ++to;
        // The part's x is estimated as its column times the width of an "x".
        l.x = qreal(l.from - start) * m_charWidth;
    }
    l.layout = std::make_unique<QTextLayout>();
    QTextLayout &layout = *l.layout;
    layout.setText(view().sliced(l.from, to - l.from).toString());
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(m_tabStop);
    layout.setTextOption(option);
    // The composition is laid out at the caret only when the caret falls inside the laid-out part.
    if (withPreedit && !m_preedit.isEmpty() && m_position >= l.from && m_position <= to)
        layout.setPreeditArea(int(m_position - l.from), m_preedit);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine row = layout.createLine();
    // A single row wider than any line, so the layout never wraps.
    row.setLineWidth(kNoWrapWidth);
    row.setPosition(QPointF(0, 0));
    layout.endLayout();
    return l;
}

QRect StandInTextView::cursorRect(qsizetype offset) const {
    offset = clampOffset(offset);
    const int line = lineOf(offset);
    const Layout l = layoutLine(line, offset, false);
    const QPoint origin = textOrigin();
    // `l.x` shifts a window of a long line to its estimated place.
    const qreal x = l.x + l.layout->lineAt(0).cursorToX(int(offset - l.from));
    // Rounded to the nearest pixel, as a box given in fractions of one is placed.
    return QRect(origin.x() + qRound(x), origin.y() + line * m_lineHeight, 1, m_lineHeight);
}

qsizetype StandInTextView::offsetAt(QPoint point) const {
    const QPoint origin = textOrigin();
    // Integer division truncates towards zero, so a point above the first row subtracts one to
    // round down; the result is clamped to existing lines.
    const int line = std::clamp((point.y() - origin.y()) / std::max(1, m_lineHeight) -
                                    (point.y() < origin.y() ? 1 : 0),
                                0, lineCount() - 1);
    const qreal x = point.x() - origin.x();
    // The estimated column selects the window on a long line; a negative x counts as column 0.
    const Layout l = layoutLine(line, lineStart(line) + qsizetype(std::max<qreal>(0, x) / m_charWidth), false);
    return l.from + l.layout->lineAt(0).xToCursor(x - l.x);
}

void StandInTextView::paintEvent(QPaintEvent *event) {
    QPainter painter(viewport());
    const QPalette &pal = palette();
    painter.fillRect(event->rect(), pal.base());
    painter.setPen(pal.text().color());
    const QPoint origin = textOrigin();
    const int first = verticalScrollBar()->value();
    const int top = event->rect().top(), bottom = event->rect().bottom();
    const qsizetype selStart = selectionStart(), selEnd = selectionEnd();
    const int caretLine = lineOf(m_position);
    const bool focused = hasFocus();
    // Painting starts at the first line the exposed rectangle reaches rather than at the top of
    // the view.
    for (int line = first + std::max(0, (top - kMargin) / m_lineHeight); line < lineCount(); ++line) {
        const int y = origin.y() + line * m_lineHeight;
        if (y > bottom)
            break;
        if (y + m_lineHeight < top)
            continue;
        // A long line is laid out around the middle of the visible width.
        const qsizetype shown = lineStart(line) + qsizetype((horizontalScrollBar()->value() +
                                                             viewport()->width() / 2) / m_charWidth);
        // The composition is drawn only while the view has focus.
        const Layout l = layoutLine(line, shown, focused);
        QTextLayout &layout = *l.layout;
        QList<QTextLayout::FormatRange> formats;
        // Offsets within what was laid out (the whole line but for a very long one).
        const qsizetype start = l.from, end = start + layout.text().size();
        const QPointF at(origin.x() + l.x, y);
        // Skips lines that the selection does not overlap.
        if (selStart != selEnd && selStart <= end && selEnd > start) {
            QTextLayout::FormatRange range;
            range.start = int(std::max(selStart, start) - start);
            range.length = int(std::min(selEnd, end) - start) - range.start;
            const QPalette::ColorGroup group = focused ? QPalette::Active : QPalette::Inactive;
            range.format.setBackground(pal.brush(group, QPalette::Highlight));
            range.format.setForeground(pal.brush(group, QPalette::HighlightedText));
            // The selection continues past the end of this line.
            if (end == lineEnd(line) && selEnd > end) {
                // The line break is selected too: a box after the line shows it.
                const qreal x = layout.lineAt(0).cursorToX(int(end - start));
                painter.fillRect(QRectF(at.x() + x, y, m_charWidth, m_lineHeight), pal.brush(group, QPalette::Highlight));
            }
            if (range.length > 0)
                formats.push_back(range);
        }
        layout.draw(&painter, at, formats);
        // The caret is drawn only with focus, in the visible half of the blink, and when the text
        // is editable.
        if (line == caretLine && focused && m_caretShown && !m_readOnly) {
            int column = int(m_position - start);
            if (!m_preedit.isEmpty())
                column += m_preeditCursor;
            layout.drawCursor(&painter, at, column, 1);
        }
    }
}

void StandInTextView::resizeEvent(QResizeEvent *event) {
    QAbstractScrollArea::resizeEvent(event);
    // Both page sizes and ranges depend on the viewport size.
    updateScrollBars();
}

void StandInTextView::scrollContentsBy(int, int) {
    // The whole viewport is repainted rather than scrolled, and the input method is told the caret
    // moved on screen.
    viewport()->update();
    updateMicroFocus();
    emit scrolled();
}

void StandInTextView::ensureCaretVisible() {
    const int line = lineOf(m_position);
    QScrollBar *v = verticalScrollBar();
    const int page = visibleLines();
    // Vertical scrolling is in lines: the view scrolls just far enough to bring the caret's line
    // to the top or bottom.
    if (line < v->value())
        v->setValue(line);
    else if (line >= v->value() + page)
        v->setValue(line - page + 1);
    const QRect caret = cursorRect(m_position);
    QScrollBar *h = horizontalScrollBar();
    const int width = viewport()->width();
    // The range counts every character as wide as an "x": a line of wide characters or tabs may
    // reach further, and the caret on it must still come into view.
    h->setMaximum(std::max(h->maximum(), h->value() + caret.right() + kMargin + 1 - width));
    if (caret.left() < kMargin)
        h->setValue(h->value() - (kMargin - caret.left()) - width / 4);
    else if (caret.right() > width - kMargin)
        h->setValue(h->value() + caret.right() - (width - kMargin) + width / 4);
}

// ---- the caret, the focus and input methods ----

void StandInTextView::restartBlink() {
    m_caretShown = true;
    // Each toggle lasts half the flash time; a time of 0 or less means no blinking, so the caret
    // stays shown.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0)
        m_blink.start(flash / 2, this);
    else
        m_blink.stop();
}

void StandInTextView::updateCaret() {
    // Two extra pixels on each side cover the drawn caret's width.
    viewport()->update(cursorRect(m_position).adjusted(-2, 0, 2, 0));
}

void StandInTextView::timerEvent(QTimerEvent *event) {
    if (event->timerId() == m_blink.timerId()) {
        // Each tick toggles the caret and repaints only its box.
        m_caretShown = !m_caretShown;
        updateCaret();
        return;
    }
    QAbstractScrollArea::timerEvent(event);
}

void StandInTextView::focusInEvent(QFocusEvent *event) {
    restartBlink();
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void StandInTextView::focusOutEvent(QFocusEvent *event) {
    m_blink.stop();
    // The caret is hidden while the view has no focus.
    m_caretShown = false;
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

void StandInTextView::inputMethodEvent(QInputMethodEvent *event) {
    if (m_readOnly) {
        event->ignore();
        return;
    }
    const QString commit = event->commitString();
    if (!commit.isEmpty() || event->replacementLength() > 0) {
        qsizetype from = selectionStart(), to = selectionEnd();
        // The replacement is given relative to the caret; without one, a commit replaces the
        // selection.
        if (event->replacementLength() > 0 || event->replacementStart() != 0) {
            from = clampOffset(m_position + event->replacementStart());
            to = clampOffset(from + event->replacementLength());
        }
        m_preedit.clear();
        // Commits are of kind `typing`, so they merge with typed text into one undo step.
        edit(from, to, commit, Step::Kind::typing);
    }
    m_preedit = event->preeditString();
    // The cursor defaults to the end of the composition unless a Cursor attribute places it.
    m_preeditCursor = int(m_preedit.size());
    for (const auto &attribute : event->attributes())
        if (attribute.type == QInputMethodEvent::Cursor)
            m_preeditCursor = attribute.start;
    viewport()->update();
    updateMicroFocus();
    event->accept();
}

QVariant StandInTextView::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Positions are given within the caret's line, because the surrounding text reported is that
    // line.
    const int line = lineOf(m_position);
    const qsizetype start = lineStart(line);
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
        // The anchor is clamped to the line, so a selection reaching past it reports the line's
        // bounds.
        return int(std::clamp(m_anchor, start, lineEnd(line)) - start);
    case Qt::ImSurroundingText:
        return view().sliced(start, lineEnd(line) - start).toString();
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImHints:
        return int(Qt::ImhMultiLine | Qt::ImhNoAutoUppercase);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

} // namespace tw::app
