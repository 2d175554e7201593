// The keys of the text view, in one table: which command each key runs, whether it changes the
// text (a read-only view lets it go), and whether the view takes it before a shortcut of the window
// while it has the focus. The view's key handling and its shortcut override both read this table
// and only this one: a new key is a new row.
#pragma once

#include <optional>

class QKeyEvent;

namespace tw::ui {

enum class TextCommand {
    // Reading and moving.
    selectAll,
    copy,
    pageUp,
    pageDown,
    right,
    left,
    wordRight,
    wordLeft,
    up,
    down,
    home,
    end,
    blockStart,
    blockEnd,
    start,
    finish,
    // Editing.
    backspace,
    newParagraph,
    newLine,
    undo,
    redo,
    cut,
    paste,
    erase,
    eraseWordAfter,
    eraseWordBefore,
    eraseToLineEnd,
    typed,
};

struct TextKey {
    TextCommand command;
    bool select = false; // a move that takes the selection along
    bool edits = false;  // changes the text: not in a read-only view
};

// The command `event` runs in the view, in the table's order; none for a key the view leaves to
// others (a read-only view leaves the keys that edit).
std::optional<TextKey> textKey(const QKeyEvent *event, bool readOnly);
// Whether the view takes `event` before the window's shortcuts.
bool takesBeforeShortcuts(const QKeyEvent *event, bool readOnly);

} // namespace tw::ui
