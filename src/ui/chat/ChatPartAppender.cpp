#include "ui/chat/ChatPartAppender.h"

#include "ui/chat/ChatCopyText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tw::ui {

namespace {

// Laying out a longer text only to learn its width costs as much as showing it, and it fills
// whatever width it is given anyway.
constexpr int kMeasuredUpTo = 2000;

} // namespace

ChatPartAppender::ChatPartAppender() = default;
ChatPartAppender::~ChatPartAppender() = default;

int ChatPartAppender::append(QTextDocument &doc, const QString &html, int &naturalWidth, int wideEnough) {
    if (!m_part) {
        m_part = std::make_unique<QTextDocument>();
        m_part->setDefaultStyleSheet(doc.defaultStyleSheet());
        m_part->setDocumentMargin(0);
        m_part->setUndoRedoEnabled(false);
    }
    QTextDocument &part = *m_part;
    part.setDefaultFont(doc.defaultFont());
    part.setHtml(html);
    prepare(part);
    bool measured = false;
    if (naturalWidth < wideEnough) {
        // (Measuring every part of a long table, which widens a little at a time, would also lay
        // all of it out again at each new width.)
        if (doc.characterCount() + part.characterCount() > kMeasuredUpTo) {
            naturalWidth = kWideEnough;
        } else {
            naturalWidth = std::max(naturalWidth, static_cast<int>(std::ceil(part.idealWidth())));
            // Measured, it has a layout, which would lay out every part to come: made anew.
            measured = true;
        }
    }
    // Laid out as a whole, a text's blocks follow one another with their own formats; inserted text
    // would join the block at the end and take its format. So a part gets a block of its own and
    // its first block's format back. A table needs no block of its own (it always has an empty one
    // before it), and a list's first item comes in a block of its own, which the new block joins.
    QTextCursor cursor(&doc);
    cursor.movePosition(QTextCursor::End);
    // One change of the document: laid out once, at its end, rather than at every step below.
    cursor.beginEditBlock();
    const QTextBlock partFirst = part.begin();
    const bool table = partFirst.text().isEmpty() && partFirst.next().isValid() &&
                       QTextCursor(partFirst.next()).currentTable() != nullptr;
    const bool list = partFirst.textList() != nullptr;
    const bool fresh = doc.isEmpty() && doc.begin().blockFormat() == QTextBlockFormat();
    if (!fresh && !table)
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    const int start = cursor.position();
    cursor.insertFragment(QTextDocumentFragment(&part));
    if (!table) {
        const QTextBlock first = doc.findBlock(start);
        QTextCursor fix(first);
        if (list && !first.textList() && first.next().isValid()) {
            fix.setBlockFormat(first.next().blockFormat());
            fix.movePosition(QTextCursor::EndOfBlock);
            fix.deleteChar();
        } else {
            QTextBlockFormat format = partFirst.blockFormat();
            format.setObjectIndex(first.blockFormat().objectIndex());
            fix.setBlockFormat(format);
        }
    }
    cursor.endEditBlock();
    if (measured)
        m_part.reset();
    else
        part.clear(); // in the target now: not kept twice
    return start;
}

void ChatPartAppender::prepare(QTextDocument &part) {
    QTextCursor cursor(&part);
    std::vector<QTextList *> capped;
    for (QTextBlock block = part.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        bool changed = false;
        if (format.nonBreakableLines()) {
            format.setNonBreakableLines(false);
            format.setProperty(kCodeLineProperty, true);
            changed = true;
        }
        if (format.indent() > kDeepestIndent) {
            format.setIndent(kDeepestIndent);
            changed = true;
        }
        if (format.leftMargin() > kWidestQuoteMargin) {
            format.setLeftMargin(kWidestQuoteMargin);
            changed = true;
        }
        if (changed) {
            cursor.setPosition(block.position());
            cursor.setBlockFormat(format);
        }
        if (QTextList *list = block.textList();
            list && list->format().indent() > kDeepestIndent &&
            std::find(capped.begin(), capped.end(), list) == capped.end()) {
            QTextListFormat listFormat = list->format();
            listFormat.setIndent(kDeepestIndent);
            list->setFormat(listFormat);
            capped.push_back(list);
        }
        if (block.length() - 1 <= kLongestBlock)
            continue;
        // The rest of the line goes on in a block of its own, as far in as the line, without its
        // list item or its spacing.
        QTextBlockFormat next = block.blockFormat();
        next.setObjectIndex(-1);
        next.setTopMargin(0);
        next.setProperty(kContinuationProperty, true);
        if (QTextList *list = block.textList())
            next.setIndent(list->format().indent());
        QTextBlockFormat ended = block.blockFormat();
        ended.setBottomMargin(0);
        const QString text = block.text();
        int at = kLongestBlock;
        // Rather between words, and never inside a surrogate pair.
        const int space = text.lastIndexOf(' ', at - 1);
        if (space > kLongestBlock / 2)
            at = space + 1;
        if (text.at(at).isLowSurrogate())
            --at;
        cursor.setPosition(block.position());
        cursor.setBlockFormat(ended);
        cursor.setPosition(block.position() + at);
        cursor.insertBlock(next, cursor.charFormat());
        // The loop goes on with the new block, which may be long still.
    }
}

} // namespace tw::ui
