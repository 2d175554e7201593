// The tools' multi-line input (the converter's and the regex tester's), for texts of any size and
// shape: a TextView holding its text as a ChunkedText, with its undo history and its layout of long
// lines (a line of megabytes is laid out only around the place needed, so a key in it costs what a
// key in a short line costs; lines are not wrapped). A paste of any size goes in at once, as one
// edit and one undo step.
//
// text() hands the text's blocks to the store without copying them: the blocks an edit left alone
// are the same objects as before, so whoever converts the text block by block converts again only
// those an edit made. Main thread.
#pragma once

#include "base/SharedText.h"
#include "ui/common/TextView.h"

namespace tw::ui {

class ToolTextEditor : public TextView {
    Q_OBJECT
public:
    explicit ToolTextEditor(QWidget *parent = nullptr);

    // The text (UTF-8), read in pieces (one per block) or whole. The same object until the next edit.
    SharedText text() const;
    // Shows `text`, without a change signal, starting a new history. An editor that shows it already
    // is left alone, so the user's caret stays where it is. Line breaks of other systems are shown
    // as line feeds.
    void setText(const SharedText &text);

signals:
    // The user changed the text (typing, pasting, cutting, undoing); not sent for setText.
    void edited();

private:
    mutable SharedText m_shared;
    // The revision m_shared stands for; -1: none.
    mutable int m_sharedRevision = -1;
};

} // namespace tw::ui
