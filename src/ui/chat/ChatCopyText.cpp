/*
 * Rebuilds readable plain text from ranges of a chat page's rich-text document. `add` walks the
 * root frame in order, going into nested frames, handing tables to `addTable` and other blocks to
 * `addBlock`, each clipped to [from, to). Every piece first goes through `separate`, which
 * compares the last edge of the text so far with the first edge of the new piece to choose
 * nothing, a line break or a blank line between them. `m_run` holds the text and its last edge, so
 * a `Run` copied from a later page can be appended and joined by the same rules.
 */
#include "ui/chat/ChatCopyText.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <algorithm>

namespace tw::ui {

namespace {

// The part of a block's text within [from, to), its line breaks as line ends, each line after the
// first beginning with `lineStart`.
QString textWithin(const QTextBlock &block, int from, int to, const QString &lineStart = {}) {
    // Clips the range to the block; `length() - 1` leaves out the block's closing separator. For
    // example, a block at 10 of length 6 with from 12 and to 100 gives start 2 and end 5, so three
    // characters are kept.
    const int start = std::max(from, block.position()) - block.position();
    const int end = std::min(to, block.position() + block.length() - 1) - block.position();
    QString text = block.text().mid(start, std::max(0, end - start));
    for (QChar &c : text)
        if (c == QChar::Nbsp)
            c = u' ';
    if (text.contains(QChar::LineSeparator))
        text.replace(QChar::LineSeparator, u'\n' + lineStart);
    return text;
}

// A block shown line for line: code, or text shown as written (its empty lines count).
bool isLine(const QTextBlockFormat &format) {
    return format.hasProperty(kCodeLineProperty) || format.boolProperty(kAsWrittenProperty);
}

} // namespace

void ChatCopyText::separate(const Edge &first) {
    // The first piece gets no separator, only its edge is recorded.
    if (m_run.empty) {
        m_run.empty = false;
        m_run.first = first;
        return;
    }
    // A continuation block goes on the same line as the text before it.
    if (first.joins)
        return;
    // A table part that starts with no top margin continues the table before it, so it gets one
    // line break per row, as do consecutive list items. Otherwise a margin on either side gives a
    // blank line.
    if ((m_run.last.cell && first.cell && first.goesOnTable) || (m_run.last.listItem && first.listItem))
        m_run.text += u'\n';
    else
        m_run.text += m_run.last.apart || first.apart ? QStringLiteral("\n\n") : QStringLiteral("\n");
}

void ChatCopyText::add(const Run &run) {
    if (run.empty)
        return;
    separate(run.first);
    m_run.text += run.text;
    m_run.last = run.last;
}

void ChatCopyText::add(const QTextDocument &document, int from, int to) {
    // `characterCount()` counts the document's final paragraph separator, so it is left out here.
    to = std::min(to, document.characterCount() - 1);
    if (from < to)
        addFrame(document.rootFrame(), std::max(0, from), to);
}

void ChatCopyText::addFrame(const QTextFrame *frame, int from, int to) {
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (const QTextFrame *child = it.currentFrame()) {
            if (child->lastPosition() < from)
                continue;
            // Frames and blocks come in position order, so once one starts at `to` or later, none
            // after it can be in range.
            if (child->firstPosition() >= to)
                return;
            if (const auto *table = qobject_cast<const QTextTable *>(child))
                addTable(table, from, to);
            else
                addFrame(child, from, to);
            continue;
        }
        const QTextBlock block = it.currentBlock();
        if (block.position() + block.length() - 1 < from)
            continue;
        if (block.position() >= to)
            return;
        addBlock(block, from, to);
    }
}

void ChatCopyText::addBlock(const QTextBlock &block, int from, int to) {
    const QTextBlockFormat format = block.blockFormat();
    const bool line = isLine(format);
    Edge first;
    first.apart = format.topMargin() > 0;
    first.joins = format.boolProperty(kContinuationProperty);
    // What the block begins with when it is copied from its start: a quote's marks, a list item's
    // place and marker.
    QString quote, lead;
    if (!line) {
        // The small addition keeps a margin that divides to just under a whole number from losing
        // a level. For example, a margin of 24 gives 2 levels, "> > ".
        const int quotes = static_cast<int>(format.leftMargin() / kQuoteMargin + 0.01);
        for (int i = 0; i < quotes; ++i)
            quote += QStringLiteral("> ");
        lead = quote;
        if (const QTextList *list = block.textList(); list && !first.joins) {
            first.listItem = true;
            const QTextListFormat listFormat = list->format();
            // Each level of nesting past the first adds three spaces, so indent 2 gives three.
            lead += QString(3 * std::max(0, listFormat.indent() - 1), u' ');
            switch (listFormat.style()) {
            case QTextListFormat::ListDisc:
            case QTextListFormat::ListCircle:
            case QTextListFormat::ListSquare:
                lead += QStringLiteral("- ");
                break;
            case QTextListFormat::ListStyleUndefined: // its numbers are in its text
                break;
            default:
                lead += list->itemText(block) + u' ';
            }
        }
    }
    const QString text = textWithin(block, from, to, quote);
    // (An empty paragraph shows nothing: the line before a table, a rule.)
    if (text.isEmpty() && !line)
        return;
    separate(first);
    // The quote marks and list marker are written only when the copy starts at the block's start.
    if (from <= block.position() && !first.joins)
        m_run.text += lead;
    m_run.text += text;
    // A block in a list ends as a list item, so a following item joins it with a single line
    // break.
    m_run.last = Edge{false, format.bottomMargin() > 0, false, false, block.textList() != nullptr};
}

void ChatCopyText::addTable(const QTextTable *table, int from, int to) {
    const QTextTableFormat format = table->format();
    // A code block is a table of one cell without borders.
    const bool code = table->rows() == 1 && table->columns() == 1 && format.border() == 0;
    Edge first;
    first.cell = !code;
    first.apart = format.topMargin() > 0;
    first.goesOnTable = !code && format.topMargin() == 0;
    bool any = false, past = false;
    int lastRow = -1;
    for (int row = 0; row < table->rows() && !past; ++row)
        for (int column = 0; column < table->columns() && !past; ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            // A spanning cell is returned for every position it covers; skipping all but its own
            // origin copies it once.
            if (cell.row() != row || cell.column() != column)
                continue; // spanned
            if (cell.lastPosition() < from)
                continue;
            if (cell.firstPosition() >= to) {
                past = true;
                continue;
            }
            if (code) {
                for (auto it = cell.begin(); it != cell.end(); ++it) {
                    const QTextBlock block = it.currentBlock();
                    if (!block.isValid() || block.position() + block.length() - 1 < from)
                        continue;
                    if (block.position() >= to)
                        break;
                    if (!any) {
                        separate(first);
                        any = true;
                    } else if (!block.blockFormat().boolProperty(kContinuationProperty)) {
                        m_run.text += u'\n';
                    }
                    m_run.text += textWithin(block, from, to);
                }
                continue;
            }
            QString text;
            for (auto it = cell.begin(); it != cell.end(); ++it) {
                const QTextBlock block = it.currentBlock();
                if (!block.isValid() || block.position() + block.length() - 1 < from ||
                    block.position() >= to)
                    continue;
                const QString part = textWithin(block, from, to);
                // A cell's paragraphs are joined by spaces so that the cell stays on its row's
                // line.
                if (!text.isEmpty() && !part.isEmpty())
                    text += u' ';
                text += part;
            }
            if (!any) {
                separate(first);
                any = true;
            } else {
                // Cells of the same row are separated by tabs, and a new row starts a new line.
                m_run.text += row == lastRow ? u'\t' : u'\n';
            }
            m_run.text += text;
            lastRow = row;
        }
    if (any)
        m_run.last = Edge{!code, format.bottomMargin() > 0, false, false, false};
}

} // namespace tw::ui
