// What a page of a message keeps once it let go of its document far out of view: what it was built
// from (each part's HTML, the code blocks each part brought and the colours they took), packed, its
// height at the width it had, and its text as copied, packed too. It gives the parts back one at a
// time, so that the page is built again a little at a time as it comes near.
#pragma once

#include "ui/chat/ChatCodeColours.h"
#include "ui/chat/ChatCopyText.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace tw::ui {

class ChatPageShelf {
public:
    // A part of the page as it went in.
    struct Part {
        QString html;
        std::size_t codeBlocks = 0; // the code blocks it brought
    };
    using Block = ChatCodeColours::Block;

    // Keeps `parts` and `code` (the parts' code blocks in order, each with the colours it took) for a
    // page `height` tall at `width` and `naturalWidth` wide without wrapping, whose text copies as
    // `copied`.
    void put(const std::vector<Part> &parts, std::vector<Block> code, ChatCopyText::Run copied,
             int naturalWidth, int width, int height);
    // Whether it holds a page (all of its parts not taken back yet).
    bool active() const { return m_active; }
    // Whether some of its parts were taken back.
    bool partlyTaken() const { return m_active && m_next > 0; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int naturalWidth() const { return m_naturalWidth; }
    // The page's text as copied.
    ChatCopyText::Run copied() const;

    // The next part, with its code blocks (frames not set) and the colours they took; none when it
    // holds nothing. Once the last part is taken, it holds nothing.
    struct Taken {
        QString html;
        std::vector<Block> code;
    };
    std::optional<Taken> takeNext();

private:
    bool m_active = false;
    QByteArray m_packed; // its text as copied, the parts' HTML, then the code blocks' colours
    std::vector<std::size_t> m_codeCounts;
    std::vector<Block> m_code;    // of all parts, in order
    std::vector<QString> m_parts; // unpacked, while being taken back
    std::size_t m_next = 0;       // parts taken back so far
    std::size_t m_codeUsed = 0;
    int m_naturalWidth = 0;
    int m_width = 0;
    int m_height = 0;
    ChatCopyText::Run m_copied; // its text only once unpacked (packed before)
};

} // namespace tw::ui
