// The finished code blocks of a document and their colours: each block (a one-cell table) knows the
// code and the language it shows; a block asks the highlighter for its colours once, when asked to
// for the area it lies in, and takes them into its cell when they come. A block of too many lines
// stays plain. Main thread.
#pragma once

#include "ui/chat/ChatCodeTheme.h"

#include <QPointer>
#include <QString>
#include <QTextFrame>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QRect;
class QTextDocument;

namespace tw::ui {

class ChatCodeColours {
public:
    struct Block {
        QPointer<QTextFrame> frame;
        std::string code;
        std::string language;
        bool asked = false;
        QString coloured; // its highlighted HTML once it took its colours
    };

    explicit ChatCodeColours(ChatCodeTheme theme);

    bool empty() const { return m_blocks.empty(); }
    // How many blocks took their colours so far.
    int coloured() const { return m_coloured; }
    const std::vector<Block> &blocks() const { return m_blocks; }

    // The code blocks of a part that begins at `start` in `document`: the code tables from there on
    // get them, in order. Returns how many it took.
    std::size_t take(const QTextDocument &document, int start, std::vector<Block> blocks);
    // Asks for the colours of the blocks that lie within `area` (the document's coordinates) and
    // were not asked for before. Each block's colours come to `arrived` later, on the main thread,
    // unless this was destroyed or let go of its blocks meanwhile.
    void askFor(const QTextDocument &document, const QRect &area,
                std::function<void(QTextFrame *frame, const QString &html)> arrived);
    // Puts the colours into the block's cell.
    void colour(QTextDocument &document, QTextFrame *frame, const QString &html);
    // The blocks from the `from`th on that had taken their colours (a document built again) take
    // them again at once.
    void restoreColours(QTextDocument &document, std::size_t from);
    // The block's colours came when they could not go in: it is asked for again next time.
    void askAgain(QTextFrame *frame);
    // Lets go of its blocks (their frames go with their document), handing them over with the
    // colours they took.
    std::vector<Block> takeAll();

    // Whether `frame` is a code block: a one-cell table without borders (the answer's own tables
    // have borders).
    static bool isCodeTable(QTextFrame *frame);

private:
    ChatCodeTheme m_theme;
    std::vector<Block> m_blocks; // in the document's order
    // Highlighting is wanted while this is held; a new one once the blocks are let go of.
    std::shared_ptr<int> m_wanted = std::make_shared<int>(0);
    int m_coloured = 0;
};

} // namespace tw::ui
