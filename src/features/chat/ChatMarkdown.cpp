#include "features/chat/ChatMarkdown.h"

#include "base/StringHelpers.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tw::chat {

namespace {

constexpr const char *kExtensions[] = {"table", "strikethrough", "autolink", "tagfilter", "tasklist"};

std::string_view typeName(cmark_node *node) {
    const char *name = cmark_node_get_type_string(node);
    return name ? name : "";
}

std::string literal(cmark_node *node) {
    const char *text = cmark_node_get_literal(node);
    return text ? text : "";
}

// The plain text of a node's inlines (for an image's description).
std::string plainText(cmark_node *node) {
    std::string out;
    cmark_iter *iter = cmark_iter_new(node);
    for (auto event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter)) {
        cmark_node *n = cmark_iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER)
            continue;
        auto type = cmark_node_get_type(n);
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE)
            out += literal(n);
        else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK)
            out += ' ';
    }
    cmark_iter_free(iter);
    return out;
}

// Whether a node lies inside a link that is kept (links do not nest).
bool insideLink(cmark_node *node) {
    for (cmark_node *n = cmark_node_parent(node); n; n = cmark_node_parent(n)) {
        if (cmark_node_get_type(n) == CMARK_NODE_LINK) {
            const char *url = cmark_node_get_url(n);
            return url && isSafeLink(url, false);
        }
    }
    return false;
}

bool inTightList(cmark_node *paragraph) {
    cmark_node *item = cmark_node_parent(paragraph);
    cmark_node *list = item ? cmark_node_parent(item) : nullptr;
    return list && cmark_node_get_type(list) == CMARK_NODE_LIST && cmark_node_get_list_tight(list);
}

std::string escapedCode(const std::string &code, const std::string &) {
    return codeBlockHTML("<pre>" + escapeHTML(code) + "</pre>");
}

// The alignment of the cell in `column` (counted by the renderer as it walks the row: counting the
// cells before it here would make a wide table quadratic).
const char *alignment(cmark_node *cell, int column) {
    cmark_node *row = cmark_node_parent(cell);
    cmark_node *table = row ? cmark_node_parent(row) : nullptr;
    if (!table)
        return nullptr;
    const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(table);
    if (!alignments || column >= cmark_gfm_extensions_get_table_columns(table))
        return nullptr;
    switch (alignments[column]) {
    case 'l':
        return "left";
    case 'c':
        return "center";
    case 'r':
        return "right";
    default:
        return nullptr;
    }
}

// Block quotes and lists shown nested at most this deep each. A rich-text reader looks at every
// element around an element (its margins add up), so markup nested as deep as an answer's quotes
// may go (one ">" a level) would cost the square of its depth to read: deeper quotes go on at the
// deepest level shown, deeper list items as paragraphs there that begin with their marker.
constexpr int kDeepestQuote = 6;
constexpr int kDeepestList = 6;

class Renderer {
public:
    explicit Renderer(const CodeBlockRenderer &codeBlock)
        : m_codeBlock(codeBlock ? codeBlock : escapedCode) {}
    // The next table is drawn without its header row and without room above it: it goes on a
    // table shown before.
    void skipNextTableHeader(bool skip) { m_skipHeader = m_continuesTable = skip; }

    // The HTML of a node and everything in it (a document, or one of its blocks).
    std::string render(cmark_node *root) {
        m_out.clear();
        cmark_iter *iter = cmark_iter_new(root);
        for (auto event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter))
            node(iter, cmark_iter_get_node(iter), event == CMARK_EVENT_ENTER);
        cmark_iter_free(iter);
        return std::move(m_out);
    }

private:
    // A list as it is shown: nested in the text, or (past kDeepestList) as paragraphs. An ordered
    // list that does not start at 1 carries its numbers in its text (rich text counts from 1).
    struct List {
        bool shown = true;
        bool ordered = false;
        bool numbersInText = false;
        int next = 1; // the next item's number
    };

    // The paragraph of list items shown flat: it begins with the markers of the items that begin
    // there (an item whose first block is a list begins where that list's first item does).
    void openFlatItem() {
        if (m_flatItemOpen)
            return;
        m_out += "<p>" + m_flatMarkers;
        m_flatMarkers.clear();
        m_flatItemOpen = true;
    }
    // Ends it before anything else that begins a line.
    void endFlatItem() {
        if (m_flatItemOpen)
            m_out += "</p>";
        m_flatItemOpen = false;
    }

    void node(cmark_iter *iter, cmark_node *n, bool entering) {
        const cmark_node_type type = cmark_node_get_type(n);
        if (entering && (m_flatItemOpen || !m_flatMarkers.empty()) && type != CMARK_NODE_PARAGRAPH &&
            type != CMARK_NODE_ITEM && type != CMARK_NODE_LIST &&
            (type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK) {
            if (!m_flatMarkers.empty())
                openFlatItem();
            endFlatItem();
        }
        switch (type) {
        case CMARK_NODE_DOCUMENT:
            return;
        case CMARK_NODE_BLOCK_QUOTE:
            if (entering && ++m_quotes <= kDeepestQuote)
                m_out += "<blockquote>";
            else if (!entering && m_quotes-- <= kDeepestQuote)
                m_out += "</blockquote>";
            return;
        case CMARK_NODE_LIST: {
            const bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
            if (!entering) {
                if (m_lists.back().shown)
                    m_out += ordered ? "</ol>" : "</ul>";
                m_lists.pop_back();
                return;
            }
            List list;
            list.shown = m_lists.size() < kDeepestList;
            list.ordered = ordered;
            list.next = ordered ? cmark_node_get_list_start(n) : 1;
            list.numbersInText = ordered && list.next != 1;
            m_lists.push_back(list);
            if (list.shown)
                m_out += !ordered             ? "<ul>"
                         : list.numbersInText ? "<ol style=\"list-style-type: none\">"
                                              : "<ol>";
            return;
        }
        case CMARK_NODE_ITEM: {
            List &list = m_lists.back();
            if (!entering) {
                if (list.shown) {
                    m_out += "</li>";
                } else {
                    if (!m_flatMarkers.empty()) // an empty item
                        openFlatItem();
                    endFlatItem();
                }
                return;
            }
            std::string marker;
            if (list.numbersInText || !list.shown)
                marker = list.ordered ? std::to_string(list.next) + ". " : "\u2022 ";
            ++list.next;
            if (typeName(n) == "tasklist")
                marker += cmark_gfm_extensions_get_tasklist_item_checked(n) ? "\u2611 " : "\u2610 ";
            if (list.shown) {
                m_out += "<li>" + marker;
            } else {
                endFlatItem();
                m_flatMarkers += marker;
            }
            return;
        }
        case CMARK_NODE_CODE_BLOCK: {
            const char *info = cmark_node_get_fence_info(n);
            std::string language = info ? info : "";
            language = language.substr(0, language.find_first_of(" \t"));
            std::string code = literal(n);
            if (!code.empty() && code.back() == '\n')
                code.pop_back();
            m_out += m_codeBlock(code, language);
            return;
        }
        case CMARK_NODE_HTML_BLOCK: {
            std::string html = literal(n);
            while (!html.empty() && html.back() == '\n')
                html.pop_back();
            m_out += "<p>" + escapeHTML(html) + "</p>";
            return;
        }
        case CMARK_NODE_PARAGRAPH:
            if (!m_lists.empty() && !m_lists.back().shown) {
                // Within a list item shown flat: its paragraph is the item's.
                cmark_node *next = cmark_node_next(n);
                if (!entering && next && cmark_node_get_type(next) == CMARK_NODE_PARAGRAPH)
                    m_out += "<br/>";
                else if (entering)
                    openFlatItem();
            } else if (!inTightList(n)) {
                m_out += entering ? "<p>" : "</p>";
            } else if (!entering && cmark_node_next(n) &&
                       cmark_node_get_type(cmark_node_next(n)) == CMARK_NODE_PARAGRAPH) {
                // (A block after it, a nested list or code, starts a line of its own: a line break
                // there would show as an empty line.)
                m_out += "<br/>";
            }
            return;
        case CMARK_NODE_HEADING: {
            const std::string level = std::to_string(cmark_node_get_heading_level(n));
            m_out += entering ? "<h" + level + ">" : "</h" + level + ">";
            return;
        }
        case CMARK_NODE_THEMATIC_BREAK:
            m_out += "<hr/>";
            return;
        case CMARK_NODE_TEXT:
            m_out += escapeHTML(literal(n));
            return;
        case CMARK_NODE_SOFTBREAK:
            m_out += "\n";
            return;
        case CMARK_NODE_LINEBREAK:
            m_out += "<br/>";
            return;
        case CMARK_NODE_CODE:
            m_out += "<code>" + escapeHTML(literal(n)) + "</code>";
            return;
        case CMARK_NODE_HTML_INLINE:
            m_out += escapeHTML(literal(n));
            return;
        case CMARK_NODE_EMPH:
            m_out += entering ? "<em>" : "</em>";
            return;
        case CMARK_NODE_STRONG:
            m_out += entering ? "<strong>" : "</strong>";
            return;
        case CMARK_NODE_LINK: {
            const char *url = cmark_node_get_url(n);
            if (!url || !isSafeLink(url, false))
                return; // the text stays, without a link
            if (!entering) {
                m_out += "</a>";
                return;
            }
            m_out += "<a href=\"" + escapeHTML(url) + "\"";
            const char *title = cmark_node_get_title(n);
            if (title && *title)
                m_out += " title=\"" + escapeHTML(title) + "\"";
            m_out += ">";
            return;
        }
        case CMARK_NODE_IMAGE: {
            const char *url = cmark_node_get_url(n);
            if (!url || !isSafeLink(url, true) || !entering)
                return; // the description stays as text
            // Not fetched: its description and its address, which the user may follow.
            const std::string description = plainText(n);
            if (!description.empty())
                m_out += escapeHTML(description) + " (";
            if (insideLink(n))
                m_out += escapeHTML(url);
            else
                m_out += "<a href=\"" + escapeHTML(url) + "\">" + escapeHTML(url) + "</a>";
            if (!description.empty())
                m_out += ")";
            cmark_iter_reset(iter, n, CMARK_EVENT_EXIT);
            return;
        }
        default:
            if (m_skipHeader && entering && typeName(n) == "table_header") {
                m_skipHeader = false;
                cmark_iter_reset(iter, n, CMARK_EVENT_EXIT);
                return;
            }
            extension(n, entering);
            return;
        }
    }

    void extension(cmark_node *n, bool entering) {
        const std::string_view type = typeName(n);
        if (type == "table") {
            if (!entering) {
                m_out += "</table>";
                return;
            }
            m_out += "<table class=\"grid\" border=\"1\" cellspacing=\"0\" cellpadding=\"6\"";
            if (std::exchange(m_continuesTable, false))
                m_out += " style=\"margin-top: 0px\"";
            m_out += ">";
        } else if (type == "table_header" || type == "table_row") {
            m_out += entering ? "<tr>" : "</tr>";
            m_column = 0;
        } else if (type == "table_cell") {
            const bool header = typeName(cmark_node_parent(n)) == "table_header";
            if (!entering) {
                m_out += header ? "</th>" : "</td>";
                return;
            }
            m_out += header ? "<th" : "<td";
            if (const char *align = alignment(n, m_column++))
                m_out += std::string(" align=\"") + align + "\"";
            m_out += ">";
        } else if (type == "strikethrough") {
            m_out += entering ? "<s>" : "</s>";
        }
    }

    CodeBlockRenderer m_codeBlock;
    bool m_skipHeader = false;
    bool m_continuesTable = false;
    std::string m_out;
    int m_column = 0; // of the next cell in the current table row
    int m_quotes = 0; // block quotes open
    std::vector<List> m_lists;
    bool m_flatItemOpen = false; // a paragraph of an item shown flat is open
    std::string m_flatMarkers;   // of items shown flat that begin with the next paragraph
};

struct ParserDeleter {
    void operator()(cmark_parser *p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node *n) const { cmark_node_free(n); }
};
using Document = std::unique_ptr<cmark_node, NodeDeleter>;

// The table extension adds each cell of a row by walking the cells before it, so a row of n cells
// takes n * n steps. No table needs more cells than this; text with a line holding more separators
// is read without tables.
constexpr std::size_t kMaxTableCells = 256;

bool holdsOverlongRow(std::string_view markdown) {
    std::size_t separators = 0;
    for (char c : markdown) {
        if (c == '\n')
            separators = 0;
        else if (c == '|' && ++separators > kMaxTableCells)
            return true;
    }
    return false;
}

Document parse(std::string_view markdown) {
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    std::unique_ptr<cmark_parser, ParserDeleter> parser(
        cmark_parser_new(CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8));
    const bool tables = !holdsOverlongRow(markdown);
    for (const char *name : kExtensions)
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            if (tables || std::string_view(name) != "table")
                cmark_parser_attach_syntax_extension(parser.get(), extension);
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    return Document(cmark_parser_finish(parser.get()));
}

// Lines end at "\n", "\r\n" or "\r", as the parser counts them. The offset where line `number`
// (from 1) begins; the text's size when it has fewer lines.
std::size_t lineOffset(std::string_view text, int number) {
    std::size_t at = 0;
    for (int line = 1; line < number && at < text.size(); ++line) {
        const std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            return text.size();
        at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return at;
}

// `text` with every line cut to at most `longest` bytes, its line ends kept: the same blocks on the
// same lines as far as they show at the lines' starts, without the inline content of long lines.
std::string linesCutShort(std::string_view text, std::size_t longest) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        out.append(text.substr(at, std::min(end - at, longest)));
        const std::size_t next =
            end < text.size()
                ? end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1)
                : end;
        out.append(text.substr(end, next - end));
        at = next;
    }
    return out;
}

// The first block of `text`, read from how the lines begin, their long ends cut off: a huge block
// (a line of 100,000 nested list markers) would take the parser a tenth of a second inline by
// inline.
struct FirstBlock {
    bool table = false;
    // Where it ends (the offset of the line that begins the second block); none while it goes on.
    std::optional<std::size_t> end;
};
FirstBlock firstBlock(std::string_view text) {
    constexpr std::size_t kLongestLineLooked = 4096;
    auto document = parse(linesCutShort(text, kLongestLineLooked));
    cmark_node *first = document ? cmark_node_first_child(document.get()) : nullptr;
    if (!first)
        return {};
    cmark_node *second = cmark_node_next(first);
    return {typeName(first) == "table",
            second ? std::optional(lineOffset(text, cmark_node_get_start_line(second))) : std::nullopt};
}

std::string_view lineAt(std::string_view text, int number) {
    const std::size_t start = lineOffset(text, number);
    const std::size_t end = text.find_first_of("\r\n", start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool isBlankLine(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Up to three blanks of indentation, as block starts allow; none when there are more.
std::optional<std::string_view> unindented(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && i < 4 && line[i] == ' ')
        ++i;
    if (i == 4 || (i < line.size() && line[i] == '\t'))
        return std::nullopt;
    return line.substr(i);
}

// Whether `line` is a link reference definition of its own, as the parser reads one alone.
bool isLinkDefinition(std::string_view line) {
    constexpr std::size_t kLongestDefinition = 2048;
    const auto text = unindented(line);
    if (!text || text->size() < 4 || text->size() > kLongestDefinition || text->front() != '[' ||
        text->find("]:") == std::string_view::npos)
        return false;
    const auto document = parse(*text);
    return document && !cmark_node_first_child(document.get());
}

// Whether `line` begins a block when it follows a line of a paragraph (rather than going on with it).
bool interruptsParagraph(std::string_view line) {
    constexpr std::size_t kLooked = 256;
    const auto document = parse("p\n" + std::string(line.substr(0, kLooked)));
    cmark_node *first = document ? cmark_node_first_child(document.get()) : nullptr;
    return first && cmark_node_next(first);
}

// Whether a line opens or closes a fenced code block (roughly: for finding definitions only).
bool isFenceLine(std::string_view line) {
    const auto text = unindented(line);
    return text && (text->starts_with("```") || text->starts_with("~~~"));
}

// Whether a complete line could begin a new top-level block; a line that cannot only extends the
// open block.
bool mayBeginBlock(std::string_view line, bool afterBlank) {
    if (isBlankLine(line))
        return false;
    if (afterBlank)
        return true;
    auto text = unindented(line);
    if (!text || text->empty())
        return false;
    const char c = text->front();
    return std::string_view("#`~>-*+_=|<").find(c) != std::string_view::npos || (c >= '0' && c <= '9');
}

bool closesFence(std::string_view line, char character, int length) {
    auto text = unindented(line);
    if (!text)
        return false;
    const std::size_t run = text->find_first_not_of(character);
    const std::size_t count = run == std::string_view::npos ? text->size() : run;
    return static_cast<int>(count) >= length && isBlankLine(text->substr(count));
}

// The blanks and line breaks the answer begins with, in bytes.
std::size_t leadingBlankBytes(const std::string &text) {
    // The trimming helper trims both ends; a mark at the end keeps the end where it is.
    return text.size() + 1 - trimmingWhitespaceAndNewlines(text + "x").size();
}

} // namespace

std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string codeBlockHTML(const std::string &inner, const std::string &cellStyle) {
    std::string cell = "<td class=\"code\"";
    if (!cellStyle.empty())
        cell += " style=\"" + escapeHTML(cellStyle) + "\"";
    return "<table class=\"code\" width=\"100%\" cellspacing=\"0\"><tr>" + cell + ">" + inner +
           "</td></tr></table>";
}

bool isSafeLink(std::string_view url, bool image) {
    return startsWithIgnoringASCIICase(url, "https://") || startsWithIgnoringASCIICase(url, "http://") ||
           (!image && startsWithIgnoringASCIICase(url, "mailto:"));
}

std::string markdownHTML(std::string_view markdown, const CodeBlockRenderer &codeBlock) {
    auto document = parse(markdown);
    if (!document)
        return escapeHTML(markdown);
    return Renderer(codeBlock).render(document.get());
}

std::string linkDefinitions(std::string_view markdown) {
    std::string definitions;
    bool inFence = false, afterBlank = true;
    for (std::size_t at = 0; at < markdown.size();) {
        std::size_t end = markdown.find('\n', at);
        if (end == std::string_view::npos)
            end = markdown.size();
        std::string_view line = markdown.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        at = end + 1;
        if (isFenceLine(line)) {
            inFence = !inFence;
        } else if (!inFence && afterBlank && isLinkDefinition(line)) {
            definitions.append(line).append("\n");
            continue; // a definition may follow a definition
        }
        afterBlank = isBlankLine(line);
    }
    return definitions;
}

MarkdownStream::MarkdownStream(CodeBlockRenderer finishedCode, CodeBlockRenderer openCode)
    : m_finishedCode(std::move(finishedCode)), m_openCode(std::move(openCode)) {}

void MarkdownStream::append(std::string_view text) {
    m_size += text.size();
    // A long text (the first look at an answer that is already long) is taken a slice of lines at
    // a time, so that no parse spans more than the open block and a slice.
    constexpr std::size_t kSlice = 16 * 1024;
    while (text.size() > kSlice) {
        const std::size_t end = text.find('\n', kSlice);
        if (end == std::string_view::npos)
            break;
        appendSlice(text.substr(0, end + 1));
        text.remove_prefix(end + 1);
    }
    appendSlice(text);
}

void MarkdownStream::appendSlice(std::string_view text) {
    if (text.empty())
        return;
    // Line ends before the new text were all seen: only the new text is searched (a long line
    // searched whole at every piece would cost its length squared).
    std::size_t newFrom = m_open.size();
    m_open.append(text);
    m_openRendered = false;
    if (!m_started) {
        const std::size_t lead = leadingBlankBytes(m_open);
        if (lead == m_open.size()) {
            // Nothing but blanks so far; a blank that spans two pieces is completed by the next.
            return;
        }
        m_open.erase(0, lead);
        m_started = true;
        newFrom = 0;
    }
    // Only a line that has ended can begin or end a block.
    const std::size_t lastInNew = std::string_view(m_open).substr(newFrom).rfind('\n');
    if (lastInNew == std::string_view::npos)
        return;
    const std::size_t lastEnd = newFrom + lastInNew;
    if (lastEnd < m_scanned)
        return;
    bool look = false;
    std::size_t stop = lastEnd + 1; // the end of the complete lines
    for (std::size_t start = m_scanned; start < stop;) {
        const std::size_t end = m_open.find('\n', start);
        std::string_view line(m_open.data() + start, end - start);
        if (const std::size_t next = keptEndsAt(line, start, end); next != std::string::npos) {
            stop -= next;
            start = 0;
            m_afterBlank = true;
            m_afterDefinition = false;
            look = false;
            continue;
        }
        if (m_fence)
            look = look || closesFence(line, m_fence->character, m_fence->length);
        else
            look = look || mayBeginBlock(line, m_afterBlank);
        // A link's definition may come after the blocks that use it: it is known from here on.
        const bool definition = !m_fence && (m_afterBlank || m_afterDefinition) && isLinkDefinition(line);
        if (definition)
            addDefinition(line);
        m_afterDefinition = definition;
        m_afterBlank = isBlankLine(line);
        start = end + 1;
    }
    m_scanned = stop;
    // A long open block (a huge table or list) is parsed again only once it has grown by a quarter,
    // so that the work stays in proportion to the answer; a table already handed out in part only
    // after another segment's worth of rows.
    constexpr std::size_t kSmallBlock = 4096;
    const bool due = m_tableContinues ? m_scanned - m_parsed >= kTableSegment
                                      : m_scanned <= kSmallBlock || m_scanned - m_parsed >= m_parsed / 4;
    if (look && (m_fence || due))
        lookForFinishedBlocks();
}

void MarkdownStream::lookForFinishedBlocks() {
    const std::string_view complete(m_open.data(), m_scanned);
    m_parsed = m_scanned;
    // An open block that stays as written: only where it ends is of interest, and what follows it
    // is parsed as usual. (A long table goes on in parts below.)
    if (m_keepFirst && !m_fence) {
        const FirstBlock kept = firstBlock(complete);
        if (!kept.table) {
            if (!kept.end)
                return;
            m_kept = std::string(complete.substr(0, *kept.end));
            m_keepFirst = m_keptEndsAtBlank = false;
            m_open.erase(0, *kept.end);
            m_scanned -= *kept.end;
            m_parsed = 0;
            ++m_generation;
            if (m_scanned > 0)
                lookForFinishedBlocks();
            return;
        }
    }
    auto document = parse(complete);
    if (!document)
        return;
    std::vector<cmark_node *> blocks;
    for (cmark_node *n = cmark_node_first_child(document.get()); n; n = cmark_node_next(n))
        blocks.push_back(n);
    if (blocks.empty())
        return;
    // Every block before the last is finished: a later line can only extend the last one. A fenced
    // code block is finished by its closing fence.
    cmark_node *last = blocks.back();
    int fenceLength = 0, fenceOffset = 0;
    char fenceCharacter = 0;
    const bool fenced = cmark_node_get_type(last) == CMARK_NODE_CODE_BLOCK &&
                        cmark_node_get_fenced(last, &fenceLength, &fenceOffset, &fenceCharacter);
    const int lastLine = cmark_node_get_end_line(last);
    const bool closed = fenced && lastLine > cmark_node_get_start_line(last) &&
                        closesFence(lineAt(complete, lastLine), fenceCharacter, fenceLength);
    m_fence.reset();
    if (fenced && !closed)
        m_fence = Fence{fenceCharacter, fenceLength};
    const std::size_t finished = closed ? blocks.size() : blocks.size() - 1;
    Renderer renderer(m_finishedCode);
    if (finished > 0) {
        const std::size_t cut = finished == blocks.size()
                                    ? m_scanned
                                    : lineOffset(complete, cmark_node_get_start_line(blocks[finished]));
        renderer.skipNextTableHeader(m_tableContinues);
        std::size_t first = 0;
        if (m_keepFirst) {
            const std::size_t next =
                blocks.size() > 1 ? lineOffset(complete, cmark_node_get_start_line(blocks[1])) : cut;
            m_kept = std::string(complete.substr(0, next));
            m_keepFirst = m_keptEndsAtBlank = false;
            first = 1;
        }
        if (m_definitions.empty()) {
            for (std::size_t i = first; i < finished; ++i)
                m_finished += renderer.render(blocks[i]);
        } else if (first < finished) {
            // Read again after the definitions known so far, which its links may use.
            const std::size_t from =
                first == 0 ? 0 : lineOffset(complete, cmark_node_get_start_line(blocks[first]));
            auto withDefinitions =
                parse(m_definitions + "\n" + std::string(complete.substr(from, cut - from)));
            if (withDefinitions)
                m_finished += renderer.render(withDefinitions.get());
        }
        noteBrackets();
        m_tableContinues = false;
        m_open.erase(0, cut);
        m_scanned -= cut;
        m_parsed = m_scanned;
        ++m_generation;
        if (finished == blocks.size())
            return;
        // The open block now starts the text: it is parsed again below only if it is a long table.
        if (typeName(last) != "table" || m_scanned < kTableSegment)
            return;
        document = parse(std::string_view(m_open.data(), m_scanned));
        last = document ? cmark_node_last_child(document.get()) : nullptr;
        if (!last || typeName(last) != "table" || cmark_node_get_start_line(last) != 1)
            return;
    } else if (typeName(last) != "table" || m_scanned < kTableSegment ||
               cmark_node_get_start_line(last) != 1) {
        return;
    }
    // A long table still open: its rows but the last are final, and are handed out as a table of
    // their own, so that no part of the answer waits for the whole table (nor is laid out again).
    // The header and delimiter lines stay in front of the rest, for the parser.
    const int rows = cmark_node_get_end_line(last);
    if (rows < 4)
        return;
    const std::size_t head = lineOffset(std::string_view(m_open.data(), m_scanned), 3);
    const std::size_t keep = lineOffset(std::string_view(m_open.data(), m_scanned), rows);
    if (keep <= head)
        return;
    auto segment = parse(std::string_view(m_open.data(), keep));
    if (!segment || !cmark_node_first_child(segment.get()) ||
        typeName(cmark_node_first_child(segment.get())) != "table")
        return;
    Renderer tableRenderer(m_finishedCode);
    tableRenderer.skipNextTableHeader(m_tableContinues);
    m_finished += tableRenderer.render(cmark_node_first_child(segment.get()));
    noteBrackets();
    m_open.erase(head, keep - head);
    m_scanned -= keep - head;
    m_parsed = m_scanned;
    m_tableContinues = true;
    // The block shown so far is not the one that ends next.
    m_keepFirst = m_keptEndsAtBlank = false;
    ++m_generation;
}

void MarkdownStream::finish() {
    std::string rest = trimmingWhitespaceAndNewlines(m_open);
    if (m_keepFirst && !rest.empty()) {
        // The open block stays as written; whatever follows it is rendered.
        const std::size_t next = firstBlock(rest).end.value_or(rest.size());
        m_kept = rest.substr(0, next);
        rest = trimmingWhitespaceAndNewlines(rest.substr(next));
    }
    m_keepFirst = m_keptEndsAtBlank = false;
    if (!rest.empty())
        m_finished += render(rest, m_finishedCode);
    noteBrackets();
    m_tableContinues = false;
    ++m_generation;
    m_open.clear();
    m_scanned = m_parsed = 0;
    m_afterBlank = true;
    m_fence.reset();
    m_openHTML.clear();
    m_openRendered = true;
}

void MarkdownStream::addDefinition(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const std::string definition = std::string(line) + "\n";
    if (m_definitions.find(definition) != std::string::npos)
        return;
    m_definitions += definition;
    // Text before it may hold a link that needed it.
    m_definitionsLate = m_definitionsLate || m_bracketsShown;
}

void MarkdownStream::noteBrackets() {
    // A link whose definition has not come shows as written, brackets and all.
    m_bracketsShown = m_bracketsShown || m_finished.find('[', m_bracketsLookedAt) != std::string::npos;
    m_bracketsLookedAt = m_finished.size();
}

void MarkdownStream::setLinkDefinitions(std::string definitions) {
    m_definitions = std::move(definitions);
}

std::string MarkdownStream::render(std::string_view markdown, const CodeBlockRenderer &code) const {
    // The definitions known come first, on their own: they make no block of their own.
    auto document =
        parse(m_definitions.empty() ? std::string(markdown) : m_definitions + "\n" + std::string(markdown));
    if (!document)
        return escapeHTML(markdown);
    Renderer renderer(code);
    renderer.skipNextTableHeader(m_tableContinues);
    return renderer.render(document.get());
}

std::size_t MarkdownStream::keptEndsAt(std::string_view line, std::size_t start, std::size_t end) {
    if (!m_keptEndsAtBlank || start == 0)
        return std::string::npos;
    const bool blank = isBlankLine(line);
    if (!blank && !(m_keptIsParagraph && mayBeginBlock(line, false) && interruptsParagraph(line)))
        return std::string::npos;
    // The block kept as written ends at its first blank line (a paragraph also at a line that
    // begins another block): it is handed out at once, so that what comes after it is never shown
    // as a part of it.
    m_kept = m_open.substr(0, start);
    const std::size_t next = blank ? end + 1 : start;
    m_open.erase(0, next);
    m_keepFirst = m_keptEndsAtBlank = false;
    m_parsed = 0;
    ++m_generation;
    return next;
}

void MarkdownStream::keepOpenBlockAsWritten() {
    m_keepFirst = true;
    m_keptEndsAtBlank = m_keptIsParagraph = false;
    if (m_fence || !m_started)
        return;
    // Which block it is, from its first lines.
    constexpr std::size_t kLooked = 4096;
    const std::string_view start = std::string_view(m_open).substr(0, kLooked);
    auto document = parse(linesCutShort(start, kLooked));
    cmark_node *first = document ? cmark_node_first_child(document.get()) : nullptr;
    if (!first)
        return;
    if (cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH) {
        m_keptEndsAtBlank = m_keptIsParagraph = true;
    } else if (cmark_node_get_type(first) == CMARK_NODE_HTML_BLOCK) {
        // HTML blocks end at a blank line, but for those that end at their closing mark.
        const auto text = unindented(start);
        m_keptEndsAtBlank = true;
        for (const char *opening : {"<script", "<pre", "<style", "<textarea", "<!", "<?"})
            if (text && startsWithIgnoringASCIICase(*text, opening))
                m_keptEndsAtBlank = false;
    }
    // It may have ended already, in lines that came before it was to be kept.
    for (std::size_t at = 0; m_keptEndsAtBlank && at < m_scanned;) {
        const std::size_t end = m_open.find('\n', at);
        if (const std::size_t next = keptEndsAt(std::string_view(m_open.data() + at, end - at), at, end);
            next != std::string::npos) {
            m_scanned -= next;
            if (m_scanned > 0)
                lookForFinishedBlocks();
            return;
        }
        at = end + 1;
    }
}

std::optional<std::string> MarkdownStream::takeKeptText() {
    std::optional<std::string> kept;
    kept.swap(m_kept);
    return kept;
}

std::string MarkdownStream::takeFinishedHTML() {
    std::string out;
    out.swap(m_finished);
    m_bracketsLookedAt = 0;
    return out;
}

const std::string &MarkdownStream::openHTML() {
    if (!m_openRendered) {
        const std::string open = m_started ? trimmingWhitespaceAndNewlines(m_open) : std::string();
        m_openHTML = open.empty() ? std::string() : render(open, m_openCode);
        m_openRendered = true;
    }
    return m_openHTML;
}

std::size_t shownPrefixSize(std::string_view text) {
    if (text.size() <= kMostShownBytes)
        return text.size();
    const std::string_view front = text.substr(0, kMostShownBytes);
    const std::size_t line = front.rfind('\n');
    if (line != std::string_view::npos && line + 1 >= kMostShownBytes - 64 * 1024)
        return line + 1;
    std::size_t cut = kMostShownBytes;
    // Never inside a character's bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

} // namespace tw::chat
