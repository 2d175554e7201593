// The tools' multi-line input editor, for texts of any size and shape.
//
// A line longer than kPieceLength code units is laid out in pieces of about that length, each a
// block of its own in the document, marked as continuing the block before it: the text itself holds
// no break there. So a keystroke in a line of megabytes lays out one piece, as it does in a text of
// ordinary lines, where a single block would be laid out whole at every keystroke.
//
// The editor keeps its text in a ChunkedText whose blocks each edit updates where it happened;
// text() hands them out without copying them, and the UTF-8 text is made the first time it is read,
// by whichever thread reads it. Main thread.
#pragma once

#include "base/ChunkedText.h"
#include "base/SharedText.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>

#include <vector>

namespace tw::ui {

class ToolTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kPieceLength = 1000; // UTF-16 code units
    // A paste longer than this goes in a slice of about this length at a time, one per turn of the
    // event loop, so that the window keeps answering. It is still one edit: one undo step, one
    // edited() once it is all in, and text() gives the text before it until then. Whatever the user
    // does next (a key, another paste, a click) lets the rest go in at once first.
    static constexpr int kPasteSlice = 256 * 1024;

    explicit ToolTextEditor(QWidget *parent = nullptr);

    // The text as the user sees it (UTF-8): without the breaks between the pieces of a long line.
    // The same object until the next edit.
    SharedText text() const;
    // The same text, here and now: for small texts and tests.
    QString plainText() const;
    // Shows `text`, without a change signal. An editor that shows it already is left alone, so the
    // user's cursor stays where it is.
    void setText(const SharedText &text);
    // Whether the document's block continues the line of the block before it.
    static bool continuesLine(const class QTextBlock &block);
    // A long paste is still going in.
    bool pasting() const { return m_pasting; }
    // Puts the rest of a long paste in now.
    void finishPaste();

signals:
    // The user changed the text (typing, pasting, cutting, undoing); not sent for setText.
    void edited();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    void contentsChange(int position, int removed, int added);
    // Reads the document's units [from, to) as the chunks hold them: a real line break as "\n", a
    // break between pieces as U+2029.
    QString read(int from, int to) const;
    void rebuild();
    // Cuts the blocks of [from, to) that grew past twice the piece length.
    void cutLongBlocks(int from, int to);
    // Inserts `text` at the cursor, its long lines in pieces; as a part of the edit before it
    // when `join`.
    void insertInPieces(QTextCursor &cursor, const QString &text, bool join = false);
    // Puts the next slice of a long paste in.
    void pasteSlice();

    // The document's text, a break between the pieces of a line as U+2029.
    ChunkedText m_text;
    mutable SharedText m_shared;
    mutable bool m_sharedValid = false;
    bool m_quiet = false; // changes of our own: no edited()
    bool m_cutPending = false;
    int m_cutFrom = 0, m_cutTo = 0;
    bool m_pasting = false;
    QString m_paste; // a long paste's text, and how much of it is in
    qsizetype m_pasted = 0;
    QTextCursor m_pasteCursor;
};

} // namespace tw::ui
