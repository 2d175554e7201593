#include "features/chat/ChatMarkdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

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

class Renderer {
public:
    explicit Renderer(const CodeBlockRenderer &codeBlock)
        : m_codeBlock(codeBlock ? codeBlock : escapedCode) {}

    std::string render(cmark_node *document) {
        cmark_iter *iter = cmark_iter_new(document);
        for (auto event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter))
            node(iter, cmark_iter_get_node(iter), event == CMARK_EVENT_ENTER);
        cmark_iter_free(iter);
        return std::move(m_out);
    }

private:
    void node(cmark_iter *iter, cmark_node *n, bool entering) {
        switch (cmark_node_get_type(n)) {
        case CMARK_NODE_DOCUMENT:
            return;
        case CMARK_NODE_BLOCK_QUOTE:
            m_out += entering ? "<blockquote>" : "</blockquote>";
            return;
        case CMARK_NODE_LIST:
            if (cmark_node_get_list_type(n) == CMARK_ORDERED_LIST) {
                m_out += entering ? "<ol start=\"" + std::to_string(cmark_node_get_list_start(n)) + "\">"
                                  : "</ol>";
            } else {
                m_out += entering ? "<ul>" : "</ul>";
            }
            return;
        case CMARK_NODE_ITEM:
            if (!entering) {
                m_out += "</li>";
                return;
            }
            m_out += "<li>";
            if (typeName(n) == "tasklist")
                m_out += cmark_gfm_extensions_get_tasklist_item_checked(n) ? "\u2611 " : "\u2610 ";
            return;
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
            if (!inTightList(n))
                m_out += entering ? "<p>" : "</p>";
            else if (!entering && cmark_node_next(n))
                m_out += "<br/>";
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
            m_out += "<img src=\"" + escapeHTML(url) + "\" alt=\"" + escapeHTML(plainText(n)) + "\"/>";
            cmark_iter_reset(iter, n, CMARK_EVENT_EXIT);
            return;
        }
        default:
            extension(n, entering);
            return;
        }
    }

    void extension(cmark_node *n, bool entering) {
        const std::string_view type = typeName(n);
        if (type == "table") {
            m_out += entering ? "<table class=\"grid\" border=\"1\" cellspacing=\"0\" cellpadding=\"6\">"
                              : "</table>";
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
    std::string m_out;
    int m_column = 0; // of the next cell in the current table row
};

struct ParserDeleter {
    void operator()(cmark_parser *p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
    void operator()(cmark_node *n) const { cmark_node_free(n); }
};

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
    auto starts = [&](std::string_view prefix) {
        if (url.size() < prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i])
                return false;
        return true;
    };
    return starts("https://") || starts("http://") || (!image && starts("mailto:"));
}

namespace {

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

} // namespace

std::string markdownHTML(std::string_view markdown, const CodeBlockRenderer &codeBlock) {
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
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    if (!document)
        return escapeHTML(markdown);
    return Renderer(codeBlock).render(document.get());
}

} // namespace tw::chat
