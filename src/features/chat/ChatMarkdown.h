// Answers are Markdown (GitHub flavour: tables, strikethrough, autolinks, task lists). This turns
// them into the small HTML that rich-text views lay out: raw HTML in an answer is shown as text,
// links keep only web and mail addresses, and images become links: nothing is fetched to show an
// answer. An answer that is still streaming in is rendered block by block as it grows.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw::chat {

// The most of a message's Markdown shown (bytes): an answer that grew longer (the chat keeps up to
// 32 MB of text) shows its front of about this size, cut at a line's end, and says how much is not
// shown. Rendering all of it would keep the window busy for minutes; its text is kept whole.
inline constexpr std::size_t kMostShownBytes = 4u << 20;
// Where a text of `size` bytes longer than kMostShownBytes is cut: at the end of a line near the
// bound, else at the bound's character boundary.
std::size_t shownPrefixSize(std::string_view text);

// Turns a code block into HTML. `language` is the first word of the fence's info string, possibly
// empty; `code` has no final line break.
using CodeBlockRenderer = std::function<std::string(const std::string &code, const std::string &language)>;

// A code block as a one-cell table, the cell holding `inner` (the view styles "code" tables).
std::string codeBlockHTML(const std::string &inner, const std::string &cellStyle = {});

// Code blocks become codeBlockHTML("<pre>" + code + "</pre>") unless `codeBlock` renders them,
// inline code <code>, tables <table class="grid">. A web image becomes a link to its address with
// its description (an answer may carry code the question sent, so an address could hand it to any
// host: it is fetched only if the user follows it). Any thread (the renderer's own rules aside).
std::string markdownHTML(std::string_view markdown, const CodeBlockRenderer &codeBlock = {});

// An answer that grows at its end, rendered as it grows. The blocks that more text can no longer
// change are rendered once, in order; only the open block at the end is rendered again, and a
// fenced code block is looked at line by line (for its closing fence) while it is open. Leading
// blanks and line breaks of the answer are skipped, trailing ones ignored. One thread at a time.
class MarkdownStream {
public:
    // `finishedCode` renders the code blocks of finished blocks, `openCode` those of the open end;
    // both escape the code when not given.
    explicit MarkdownStream(CodeBlockRenderer finishedCode = {}, CodeBlockRenderer openCode = {});

    // Adds text at the end.
    void append(std::string_view text);
    // The answer is complete: its open end is finished too.
    void finish();
    // The HTML of the blocks finished since the last call, in order; empty when none.
    std::string takeFinishedHTML();
    // The HTML of the open end; empty when nothing is open. Rendered again only after more text,
    // and then as a whole: a caller that must keep its work in step with what arrived shows a long
    // open end from openText() instead.
    const std::string &openHTML();
    // The open end as written, from its block's first line on (leading blanks of the answer left
    // out). It grows only at its end until openGeneration() changes.
    std::string_view openText() const { return m_started ? std::string_view(m_open) : std::string_view(); }
    // Changes whenever the open end loses text at its start (blocks before it finished) or ends.
    std::size_t openGeneration() const { return m_generation; }
    // Whether the open end is a fenced code block (known once its first line has ended).
    bool openIsFencedCode() const { return m_fence.has_value(); }
    // The open block, when it finishes, is not rendered: its text as written is handed out by
    // takeKeptText() instead (a caller that shows a very long block as written keeps it so).
    // A paragraph or an HTML block so kept ends at its first blank line (a paragraph also at a line
    // that begins another block), at once.
    void keepOpenBlockAsWritten();
    // The text of the block kept as written, once it finished; nothing before.
    std::optional<std::string> takeKeptText();
    // All bytes appended so far.
    std::size_t size() const { return m_size; }
    // Link reference definitions ("[label]: address", one a line) known before the text comes (all
    // of a complete answer's: linkDefinitions()), so that a link used before its definition
    // resolves. Before the first append.
    void setLinkDefinitions(std::string definitions);
    // Whether a definition came after text that may have needed it was handed out (that text shows
    // its link as written: rendered again with the definitions known, it resolves).
    bool definitionsCameLate() const { return m_definitionsLate; }

private:
    struct Fence {
        char character;
        int length;
    };
    void appendSlice(std::string_view text);
    void lookForFinishedBlocks();
    std::string render(std::string_view markdown, const CodeBlockRenderer &code) const;
    void addDefinition(std::string_view line);
    // When complete line `line` of the open text, at [start, end), shows that the block kept as
    // written has ended, hands that out and returns the bytes taken off the open text's start.
    std::size_t keptEndsAt(std::string_view line, std::size_t start, std::size_t end);
    // Notes whether the HTML finished since the last look shows brackets.
    void noteBrackets();
    // A long open table is handed out in parts of about this many bytes.
    static constexpr std::size_t kTableSegment = 1024;

    CodeBlockRenderer m_finishedCode;
    CodeBlockRenderer m_openCode;
    std::size_t m_size = 0;
    bool m_started = false;       // a character that is not blank has come
    std::string m_open;           // the answer from the open block's first line on
    std::size_t m_scanned = 0;    // bytes of m_open up to the end of its last complete line
    std::size_t m_parsed = 0;     // m_scanned when the open block was last parsed
    bool m_afterBlank = true;     // the last complete line was blank
    std::optional<Fence> m_fence; // the open block is a fenced code block waiting for this fence
    std::string m_finished;
    std::string m_openHTML;
    bool m_openRendered = true;
    std::size_t m_generation = 0;
    // The open end is a long table whose first rows were already handed out as tables of their
    // own: it keeps the header and delimiter lines for parsing, and its header is not shown again.
    bool m_tableContinues = false;
    bool m_keepFirst = false;
    bool m_keptEndsAtBlank = false; // the block kept ends at its first blank line
    bool m_keptIsParagraph = false; // and at a line that begins another block
    std::optional<std::string> m_kept;
    std::string m_definitions; // link reference definitions known, one a line
    bool m_afterDefinition = false;
    bool m_bracketsShown = false;
    std::size_t m_bracketsLookedAt = 0; // of m_finished
    bool m_definitionsLate = false;
};

// The link reference definitions of `markdown` that stand on one line each, one a line, in order
// (those inside fenced code left out).
std::string linkDefinitions(std::string_view markdown);

// "&", "<", ">" and '"' written as entities.
std::string escapeHTML(std::string_view text);

// Whether a link or image address may be followed: http, https and (links only) mailto.
bool isSafeLink(std::string_view url, bool image);

} // namespace tw::chat
