// What a text input makes of something dragged onto it: text it inserts, a file it opens (the
// stand-in editor), or nothing, refused so that the source keeps what it offered. A drop is answered
// with what was done: a file opened is a copy (the source keeps it), so a source that offered only a
// move is refused; text inserted is what the source proposed. The text views and the line fields
// decide alike.
#pragma once

#include <Qt>

#include <filesystem>

class QDropEvent;
class QLineEdit;
class QMimeData;

namespace tw::ui {

struct TextDrop {
    enum class Kind { refused, text, file };
    Kind kind = Kind::refused;
    // How the drop is answered.
    Qt::DropAction action = Qt::IgnoreAction;
    // The file dropped (kind file), as the bytes of its name.
    std::filesystem::path file;
};

// Decides a drag offering `data` with the source's `possible` actions and its `proposed` one, from the
// kinds it offers and its addresses (read once, when the drag comes in; its text is read only by the
// drop, which refuses an empty one). A drag carrying a file (`text/uri-list` with `file:` addresses,
// as a file manager sends it) is a file: taken only by an input that opens files (`opensFiles`), and
// only when it is one file of this machine that can be left to the source (copy or link offered).
// Anything else is text when it offers some (`text/plain`, or addresses of other kinds).
TextDrop decideDrop(const QMimeData *data, Qt::DropActions possible, Qt::DropAction proposed,
                    bool opensFiles);
TextDrop decideDrop(const QDropEvent &event, bool opensFiles);
// How a drop of `kind` is answered, from what the source offers and proposes now (the keys held
// change the proposal while the drag goes on): a file is copied, else linked; text goes as proposed.
// IgnoreAction when nothing offered will do.
Qt::DropAction dropAction(TextDrop::Kind kind, Qt::DropActions possible, Qt::DropAction proposed);

// Keeps a line field's drops to text: a drag of files is refused there (Qt's field would type their
// names and answer a move as done).
void takeOnlyTextDrops(QLineEdit *field);

} // namespace tw::ui
