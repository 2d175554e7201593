// A long open block of a streaming answer, shown as written at the end of a document and added to
// as it grows, instead of being rendered again at every step: a fenced code block as plain lines on
// the code theme's background (from the line after its fence on; its last line, still open, is
// shown apart and taken back at the next step, and not at all while it may become the closing
// fence, which never shows as code), any other block line by line. The code shown is
// counted (its size and a hash of it), so that the finished block can be told to start with it.
#pragma once

#include "ui/chat/ChatCodeTheme.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QTextDocument;

namespace tw::ui {

class ChatProvisionalBlock {
public:
    explicit ChatProvisionalBlock(ChatCodeTheme theme);

    bool active() const { return m_state.active; }
    bool code() const { return m_state.active && m_state.code; }
    // The open end's generation it shows (chat::MarkdownStream::openGeneration).
    std::size_t generation() const { return m_state.generation; }
    // Whether it stays as written when it ends (it was told so).
    bool kept() const { return m_state.kept; }
    void setKept() { m_state.kept = true; }

    // Shows what more of `open`, the stream's open text, can be shown, at the end of `document`;
    // begins there when not active. `code`: a fenced code block. Returns whether the document
    // changed.
    bool show(QTextDocument &document, std::string_view open, bool code, std::size_t generation);
    // The block ended as `text` (from its start): the rest of it is added, trailing blanks and line
    // breaks left out, and it ends, its text staying in the document.
    void keep(QTextDocument &document, const std::string &text);
    // The code block ended as `code` and stays plain, completed: only what was not shown is added
    // (all of it, shown anew, when what is shown is not its start). `afterShown`: `code` is only
    // what comes after the code shown. It ends, its text staying in the document.
    void complete(QTextDocument &document, const std::string &code, bool afterShown);
    // Takes its text out of the document and ends. Returns whether it was active.
    bool drop(QTextDocument &document);

    // Whether the code shown is the start of `code`, and how long it is (bytes).
    bool showsStartOf(std::string_view code) const;
    std::size_t codeShownSize() const { return m_state.codeShownSize; }

private:
    static constexpr std::uint64_t kNoCodeHash = 14695981039346656037ull; // FNV-1a's start
    struct State {
        bool active = false;
        std::size_t generation = 0;
        int from = 0;           // where the document ended before it
        std::size_t shown = 0;  // bytes of the open text shown
        bool code = false;      // shown in a code block: the lines after the fence line
        bool fenceLine = false; // the fence line has not been passed yet
        // The code shown so far, without a line break still to come: its length and a hash of it
        // (what the finished block is compared with; a copy would be another answer's size).
        std::size_t codeShownSize = 0;
        std::uint64_t codeShownHash = kNoCodeHash;
        bool breakPending = false;
        int lineLength = 0;         // characters of the last block shown
        bool skipLineBreak = false; // a "\r" was shown: a "\n" after it is the same line end
        bool kept = false;          // stays as written when it ends
        // The code's last line while it is still open, shown after the rest from `tailFrom` on
        // (-1: none), taken back before anything else changes.
        int tailFrom = -1;
        std::string tail;
        std::string fence; // the opening fence's run of backticks or tildes
    };
    // Takes the open last line shown back out of the document.
    void removeTail(QTextDocument &document);
    void showTail(QTextDocument &document, std::string_view line);
    void add(QTextDocument &document, std::string_view text);
    void removeText(QTextDocument &document) const;
    // Lines of a code block shown as written, and their characters.
    QTextBlockFormat codeLines() const;
    QTextCharFormat codeCharacters() const;

    ChatCodeTheme m_theme;
    State m_state;
    // Where each addition began, and the state before it: a block kept as shorter than shown goes
    // back to the last addition within it.
    struct Step {
        int position = 0;
        State state;
    };
    std::vector<Step> m_steps;
};

} // namespace tw::ui
