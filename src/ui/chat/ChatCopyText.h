// What a chat message's text gives when it is copied. A message is shown in pages of rich text that
// lose what makes a text readable when copied as plain text (a list's numbers, a table's rows): this
// writes it back as text, from runs of its pages.
#pragma once

#include <QString>
#include <QTextFormat>

class QTextBlock;
class QTextDocument;
class QTextFrame;
class QTextTable;

namespace tw::ui {

// Block properties of a chat page's own.
inline constexpr int kCodeLineProperty = QTextFormat::UserProperty + 1;     // a line of a code block
inline constexpr int kContinuationProperty = QTextFormat::UserProperty + 2; // goes on the line before
inline constexpr int kAsWrittenProperty = QTextFormat::UserProperty + 3;    // a line of text as written
// How far a block quote goes in (the pages' style sheet's): a block's quote depth shows in its margin.
inline constexpr int kQuoteMargin = 12;

// A message's text as copied: list items with their markers and numbers, quotes with "> " a level,
// a table's rows a line each with their cells apart by tabs, code and text shown as written line by
// line, and blocks apart by a blank line where they are apart on the screen. A line split in blocks
// for laying out is copied whole. Main thread.
class ChatCopyText {
public:
    // How a run's first or last block meets the runs around it.
    struct Edge {
        bool cell = false;        // a table's cell
        bool apart = false;       // room above (first) or below (last) it
        bool joins = false;       // first: goes on the line before, without a break
        bool goesOnTable = false; // first: a table's later part, its rows going on the table before
        bool listItem = false;    // a list's item (items follow one another line by line)
    };
    // The copy of a run of a page, kept for a page that lets go of its document.
    struct Run {
        QString text;
        Edge first, last;
        bool empty = true;
    };

    // Adds the text of positions [from, to) of `document`, a page of a message.
    void add(const QTextDocument &document, int from, int to);
    // Adds a run copied before, from the page after the last one added.
    void add(const Run &run);
    const QString &text() const { return m_run.text; }
    const Run &run() const { return m_run; }

private:
    void addFrame(const QTextFrame *frame, int from, int to);
    void addTable(const QTextTable *table, int from, int to);
    void addBlock(const QTextBlock &block, int from, int to);
    // Puts what separates the text so far from a block that begins as `first`.
    void separate(const Edge &first);
    Run m_run;
};

} // namespace tw::ui
