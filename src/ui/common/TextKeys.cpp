#include "ui/common/TextKeys.h"

#include <QKeyEvent>

namespace tw::ui {

namespace {

using C = TextCommand;
using K = QKeySequence;

// What Qt's editors take as text typed: a printable character not typed with Control alone (those
// are shortcuts), a format character, a private-use one, a tab.
bool isAcceptableInput(const QKeyEvent *e) {
    const QString text = e->text();
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    if (c.category() == QChar::Other_Format)
        return true;
    if (e->modifiers() == Qt::ControlModifier || e->modifiers() == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    return c.isPrint() || c.category() == QChar::Other_PrivateUse ||
           (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate()) || c == QLatin1Char('\t');
}

// Control, Alt or Meta held (Shift and the keypad aside).
bool commandModifiers(const QKeyEvent *e) {
    return (e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) != Qt::NoModifier;
}

// Backspace as the key itself, with or without Shift.
bool plainBackspace(const QKeyEvent *e) {
    return e->key() == Qt::Key_Backspace && !(e->modifiers() & ~Qt::ShiftModifier);
}

// Taken before the shortcuts: a printable character typed without Control, Alt or Meta.
bool printableTyped(const QKeyEvent *e) {
    return !e->text().isEmpty() && e->text().front().isPrint() && !commandModifiers(e);
}

struct Row {
    K::StandardKey key; // K::UnknownKey: `matches` decides
    TextKey what;
    // Taken before the window's shortcuts while the view has the focus (those that edit only in an
    // editable view); `before` decides when set.
    bool beforeShortcuts = false;
    bool (*matches)(const QKeyEvent *) = nullptr;
    bool (*before)(const QKeyEvent *) = nullptr;
};

constexpr bool edit = true, sel = true, no = false, take = true;

// In order: the first row a key matches runs.
const Row kRows[] = {
    {K::SelectAll, {C::selectAll}, take},
    {K::Copy, {C::copy}, take},
    {K::SelectPreviousPage, {C::pageUp, sel}},
    {K::SelectNextPage, {C::pageDown, sel}},
    {K::MoveToPreviousPage, {C::pageUp, no}},
    {K::MoveToNextPage, {C::pageDown, no}},
    {K::MoveToNextChar, {C::right, no}},
    {K::MoveToPreviousChar, {C::left, no}},
    {K::SelectNextChar, {C::right, sel}},
    {K::SelectPreviousChar, {C::left, sel}},
    {K::SelectNextWord, {C::wordRight, sel}, take},
    {K::SelectPreviousWord, {C::wordLeft, sel}, take},
    {K::SelectStartOfLine, {C::home, sel}, take},
    {K::SelectEndOfLine, {C::end, sel}, take},
    {K::SelectStartOfBlock, {C::blockStart, sel}},
    {K::SelectEndOfBlock, {C::blockEnd, sel}},
    {K::SelectStartOfDocument, {C::start, sel}, take},
    {K::SelectEndOfDocument, {C::finish, sel}, take},
    {K::SelectPreviousLine, {C::up, sel}},
    {K::SelectNextLine, {C::down, sel}},
    {K::MoveToNextWord, {C::wordRight, no}, take},
    {K::MoveToPreviousWord, {C::wordLeft, no}, take},
    {K::MoveToEndOfBlock, {C::blockEnd, no}},
    {K::MoveToStartOfBlock, {C::blockStart, no}},
    {K::MoveToNextLine, {C::down, no}},
    {K::MoveToPreviousLine, {C::up, no}},
    {K::MoveToStartOfLine, {C::home, no}, take},
    {K::MoveToEndOfLine, {C::end, no}, take},
    {K::MoveToStartOfDocument, {C::start, no}, take},
    {K::MoveToEndOfDocument, {C::finish, no}, take},
    // Editing.
    {K::UnknownKey, {C::backspace, no, edit}, no, plainBackspace},
    {K::InsertParagraphSeparator, {C::newParagraph, no, edit}},
    {K::InsertLineSeparator, {C::newLine, no, edit}},
    {K::Undo, {C::undo, no, edit}, take},
    {K::Redo, {C::redo, no, edit}, take},
    {K::Cut, {C::cut, no, edit}, take},
    {K::Paste, {C::paste, no, edit}, take},
    {K::Delete, {C::erase, no, edit}, take},
    {K::Backspace, {C::backspace, no, edit}},
    {K::DeleteEndOfWord, {C::eraseWordAfter, no, edit}, take},
    {K::DeleteStartOfWord, {C::eraseWordBefore, no, edit}, take},
    {K::DeleteEndOfLine, {C::eraseToLineEnd, no, edit}, take},
    {K::UnknownKey, {C::typed, no, edit}, take, isAcceptableInput, printableTyped},
};

bool matches(const Row &row, const QKeyEvent *e) {
    return row.matches ? row.matches(e) : e->matches(row.key);
}

} // namespace

std::optional<TextKey> textKey(const QKeyEvent *event, bool readOnly) {
    for (const Row &row : kRows) {
        if (!matches(row, event))
            continue;
        if (row.what.edits && readOnly)
            return std::nullopt;
        return row.what;
    }
    return std::nullopt;
}

bool takesBeforeShortcuts(const QKeyEvent *event, bool readOnly) {
    for (const Row &row : kRows) {
        if (!row.beforeShortcuts || (row.what.edits && readOnly))
            continue;
        if (row.before ? row.before(event) : matches(row, event))
            return true;
    }
    return false;
}

} // namespace tw::ui
