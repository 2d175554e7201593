/*
 * Ties the code blocks of a rich-text document to their one-cell tables, which are held through
 * `QPointer` so a deleted table reads as null. `take` matches the blocks of a newly appended part
 * to the code tables from its start on. `askFor` requests colours only for blocks in a visible
 * area, once each. `colour` swaps a table's cell for the highlighted HTML and keeps that HTML, so
 * `restoreColours` can put it back after the document is rebuilt. `takeAll` hands the blocks over
 * and drops every pending request by replacing `m_wanted`.
 */
#include "ui/chat/ChatCodeColours.h"

#include "ui/chat/ChatPartAppender.h"

#include <QAbstractTextDocumentLayout>
#include <QRect>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextTable>

#include <algorithm>

namespace tw::ui {

ChatCodeColours::ChatCodeColours(ChatCodeTheme theme) : m_theme(theme) {}

bool ChatCodeColours::isCodeTable(QTextFrame *frame) {
    auto *table = qobject_cast<QTextTable *>(frame);
    return table && table->rows() == 1 && table->columns() == 1 && table->format().border() == 0;
}

std::size_t ChatCodeColours::take(const QTextDocument &document, int start, std::vector<Block> blocks) {
    if (blocks.empty())
        return 0;
    const QList<QTextFrame *> frames = document.rootFrame()->childFrames();
    // Walks back from the last top-level frame while frames start at or after `start`. With frames
    // at 0, 50 and 120 and a start of 100, `from` ends at 2.
    qsizetype from = frames.size();
    while (from > 0 && frames[from - 1]->firstPosition() >= start)
        --from;
    std::size_t next = 0;
    // Blocks go to code tables in order; other frames are skipped, and leftover tables or blocks
    // stay unmatched. The count returned tells the caller how many were used.
    for (qsizetype i = from; i < frames.size() && next < blocks.size(); ++i) {
        if (!isCodeTable(frames[i]))
            continue;
        Block block = std::move(blocks[next++]);
        block.frame = frames[i];
        m_blocks.push_back(std::move(block));
    }
    return next;
}

void ChatCodeColours::askFor(const QTextDocument &document, const QRect &area,
                             std::function<void(QTextFrame *frame, const QString &html)> arrived) {
    if (m_blocks.empty())
        return;
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    // Blocks lie in the document's order: the first that may be in the area is found by halving.
    auto below = std::partition_point(m_blocks.begin(), m_blocks.end(), [&](const Block &block) {
        // A block whose frame is gone counts as lying above the area.
        return !block.frame || layout->frameBoundingRect(block.frame).bottom() < area.top();
    });
    for (auto it = below; it != m_blocks.end(); ++it) {
        if (!it->frame)
            continue;
        // The first block that starts below the area ends the walk.
        if (layout->frameBoundingRect(it->frame).top() > area.bottom())
            break;
        if (it->asked)
            continue;
        // Marked before the length check, so a block too long to colour is not looked at again
        // unless `askAgain` clears the mark.
        it->asked = true;
        if (ChatCodeTheme::tooLongToColour(it->code))
            continue;
        m_theme.colourLater(
            it->code, it->language, m_wanted,
            [wanted = std::weak_ptr<int>(m_wanted), frame = it->frame, arrived](const QString &html) {
                if (!wanted.expired() && frame)
                    arrived(frame, html);
            });
    }
}

void ChatCodeColours::colour(QTextDocument &document, QTextFrame *frame, const QString &html) {
    auto *table = qobject_cast<QTextTable *>(frame);
    if (!table)
        return;
    // The HTML is parsed into a separate document with no margin and no undo, using the target's
    // font. Its content then replaces everything from the cell's first to its last cursor
    // position.
    QTextDocument part;
    part.setDefaultFont(document.defaultFont());
    part.setDocumentMargin(0);
    part.setUndoRedoEnabled(false);
    part.setHtml(html);
    ChatPartAppender::prepare(part);
    QTextCursor cell = table->cellAt(0, 0).firstCursorPosition();
    cell.setPosition(table->cellAt(0, 0).lastCursorPosition().position(), QTextCursor::KeepAnchor);
    cell.insertFragment(QTextDocumentFragment(&part));
    // The cell's first line takes the format it came with.
    QTextCursor first = table->cellAt(0, 0).firstCursorPosition();
    first.setBlockFormat(part.begin().blockFormat());
    // Counts each time colours go in, restores included.
    ++m_coloured;
    // Kept on the block so a rebuilt document can take the same HTML again.
    for (auto &block : m_blocks)
        if (block.frame == frame)
            block.coloured = html;
}

void ChatCodeColours::restoreColours(QTextDocument &document, std::size_t from) {
    for (std::size_t i = from; i < m_blocks.size(); ++i) {
        Block &block = m_blocks[i];
        if (block.coloured.isEmpty() || !block.frame)
            continue;
        // Marked as asked so `askFor` does not request colours it already has.
        block.asked = true;
        // Moved out first; `colour` stores the same HTML back on the block.
        const QString coloured = std::move(block.coloured);
        colour(document, block.frame, coloured);
    }
}

void ChatCodeColours::askAgain(QTextFrame *frame) {
    for (auto &block : m_blocks)
        if (block.frame == frame)
            block.asked = false;
}

std::vector<ChatCodeColours::Block> ChatCodeColours::takeAll() {
    std::vector<Block> blocks = std::move(m_blocks);
    m_blocks.clear();
    // What was asked for and has not come is no longer wanted.
    m_wanted = std::make_shared<int>(0);
    return blocks;
}

} // namespace tw::ui
