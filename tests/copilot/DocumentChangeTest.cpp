// The edit a language server is sent for a document, against a model of the protocol's text
// documents that applies it the way the servers' library does: positions in lines ended by "\r\n",
// "\r" or "\n", a place inside a line end moved before it, and the table of line starts updated
// from the new text alone.
#include "copilot/DocumentChange.h"

#include "accessibility/Utf16.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

using namespace tw;
using namespace tw::copilot;

namespace {

bool isLineEnd(char16_t c) {
    return c == u'\r' || c == u'\n';
}

// The starts of the lines of `text` (or of its part that begins at `base`), after every line end.
std::vector<std::int64_t> lineStarts(std::u16string_view text, std::int64_t base, bool first) {
    std::vector<std::int64_t> out;
    if (first)
        out.push_back(base);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isLineEnd(text[i]))
            continue;
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        out.push_back(base + std::int64_t(i) + 1);
    }
    return out;
}

// A text document as the language servers keep one.
struct ServerDocument {
    explicit ServerDocument(std::u16string text)
        : content(std::move(text)), starts(lineStarts(content, 0, true)) {}

    std::int64_t offsetAt(const Position &p) const {
        if (p.line >= std::int64_t(starts.size()))
            return std::int64_t(content.size());
        if (p.line < 0)
            return 0;
        const std::int64_t start = starts[p.line];
        if (p.character <= 0)
            return start;
        const std::int64_t next =
            p.line + 1 < std::int64_t(starts.size()) ? starts[p.line + 1] : std::int64_t(content.size());
        std::int64_t offset = std::min(start + p.character, next);
        while (offset > start && isLineEnd(content[offset - 1]))
            --offset;
        return offset;
    }

    void apply(const DocumentChange &change) {
        const std::int64_t from = offsetAt(change.range.start), to = offsetAt(change.range.end);
        const std::u16string text = ax::toUtf16(change.text);
        content = content.substr(0, from) + text + content.substr(to);
        const auto added = lineStarts(text, from, false);
        const auto first = change.range.start.line, last = change.range.end.line;
        starts.erase(starts.begin() + first + 1, starts.begin() + last + 1);
        starts.insert(starts.begin() + first + 1, added.begin(), added.end());
        const std::int64_t moved = std::int64_t(text.size()) - (to - from);
        for (std::size_t k = first + 1 + added.size(); k < starts.size(); ++k)
            starts[k] += moved;
    }

    std::u16string content;
    std::vector<std::int64_t> starts;
};

struct Case {
    const char *name;
    std::string before, after;
    std::optional<DocumentChange> change;
};

DocumentChange edit(Position start, Position end, std::string text) {
    return {{start, end}, std::move(text)};
}

} // namespace

TEST(DocumentChange, IsTheRangeThatDiffersInTheServersPositions) {
    const std::vector<Case> cases{
        {"typed in line 0", "abc\ndef", "abXc\ndef", edit({0, 2}, {0, 2}, "X")},
        {"at the very start", "x\ny", "Ax\ny", edit({0, 0}, {0, 0}, "A")},
        {"over several lines", "one\ntwo\nthree", "one\nTWO\nTHREE\nfour",
         edit({1, 0}, {2, 5}, "TWO\nTHREE\nfour")},
        {"lines joined", "ab\ncd\nef", "abef", edit({0, 2}, {2, 0}, "")},
        {"deleted at the end", "abc\ndef\n", "abc\n", edit({1, 0}, {2, 0}, "")},
        {"everything deleted", "ab\ncd", "", edit({0, 0}, {1, 2}, "")},
        {"from nothing", "", "abc\n", edit({0, 0}, {0, 0}, "abc\n")},
        {"unchanged", "ab\ncd", "ab\ncd", edit({1, 2}, {1, 2}, "")},
        {"a pair changed as a whole", "x\xF0\x9F\x98\x80y", "x\xF0\x9F\x98\x81y",
         edit({0, 1}, {0, 3}, "\xF0\x9F\x98\x81")},
        {"after pairs, in UTF-16",
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\n\xF0\x9F\x98\x80"
         "a",
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\n\xF0\x9F\x98\x80"
         "ba",
         edit({1, 2}, {1, 2}, "b")},
        {"a pair deleted at the end", "ab\xF0\x9F\x98\x80", "ab", edit({0, 2}, {0, 4}, "")},
        {"typed before a CRLF", "a\r\nb\r\nc", "a\r\nbX\r\nc", edit({1, 1}, {1, 1}, "X")},
        {"a CRLF typed", "a\r\nb", "a\r\n\r\nb", edit({1, 0}, {1, 0}, "\r\n")},
        {"a CRLF deleted", "a\r\nb", "ab", edit({0, 1}, {1, 0}, "")},
        // Kept whole: the range neither starts nor ends inside the pair, nor makes one at its ends.
        {"LF made CRLF", "a\nb", "a\r\nb", edit({0, 1}, {1, 0}, "\r\n")},
        {"an LF typed after a CRLF", "a\r\nb", "a\r\n\nb", edit({1, 0}, {1, 0}, "\n")},
        {"CR typed before an LF", "a\n", "a\r\n", edit({0, 1}, {1, 0}, "\r\n")},
        {"CRLF at the end deleted", "a\r\nb\r\n", "a\r\nb", edit({1, 1}, {2, 0}, "")},
        // A lone CR ends a line for the server alone: no edit says it.
        {"lone CR typed", "ab", "a\rb", std::nullopt},
        {"LF of a CRLF deleted", "a\r\nb", "a\rb", std::nullopt},
        {"CR typed at the end", "ab", "ab\r", std::nullopt},
        {"typed inside a CRLF", "a\r\nb", "a\rX\nb", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto change = documentChange(ChunkedText(c.before), ChunkedText(c.after));
        EXPECT_EQ(change, c.change) << (change ? nlohmann::json(*change).dump() : "none");
        if (!change)
            continue;
        ServerDocument server(ax::toUtf16(c.before));
        server.apply(*change);
        EXPECT_EQ(ax::toUtf8(server.content), c.after);
        EXPECT_EQ(server.starts, lineStarts(server.content, 0, true));
    }
}

// Random edits of texts of line ends, pairs and blocks' worth of letters, each sent as the client
// sends it: an edit where one says it, else the whole text (and the whole text from then on while
// the text holds a lone CR). The server's text and its line table match the editor's after each.
TEST(DocumentChange, KeepsTheServersTextAndLinesOverRandomEdits) {
    const std::vector<std::string> pieces{"a",
                                          "bc",
                                          "\n",
                                          "\r\n",
                                          "\xF0\x9F\x98\x80",
                                          "\xC3\xA9",
                                          "\t",
                                          "\xE4\xB8\xAD",
                                          std::string(5000, 'x') + "\n"};
    std::mt19937 random(46);
    auto someText = [&](int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += random() % 100 == 0 ? std::string("\r")
                                       : pieces[random() % pieces.size()]; // a lone CR now and then
        return out;
    };
    int edits = 0, whole = 0;
    for (int round = 0; round < 40; ++round) {
        ChunkedText editor(someText(int(random() % 60)));
        ServerDocument server(editor.utf16());
        bool lone = hasLoneCarriageReturn(editor);
        for (int step = 0; step < 30; ++step) {
            ChunkedText before = editor;
            const auto size = editor.size();
            std::int64_t from = size ? std::int64_t(random() % (size + 1)) : 0;
            std::int64_t to = std::min<std::int64_t>(size, from + std::int64_t(random() % 8));
            if (editor.splitsPair(from))
                --from;
            if (editor.splitsPair(to))
                ++to;
            editor.replace(from, to, someText(int(random() % 4)));
            std::optional<DocumentChange> change;
            if (!lone)
                change = documentChange(before, editor);
            if (change) {
                ++edits;
                server.apply(*change);
            } else {
                ++whole;
                server = ServerDocument(editor.utf16());
                lone = hasLoneCarriageReturn(editor);
            }
            ASSERT_EQ(ax::toUtf8(server.content), editor.utf8()) << "round " << round << " step " << step;
            ASSERT_EQ(server.starts, lineStarts(server.content, 0, true))
                << "round " << round << " step " << step;
        }
    }
    EXPECT_GT(edits, whole); // most edits went as edits
}

TEST(DocumentChange, LoneCarriageReturnsAcrossBlocks) {
    EXPECT_FALSE(hasLoneCarriageReturn(ChunkedText("a\r\nb\n")));
    EXPECT_TRUE(hasLoneCarriageReturn(ChunkedText("a\rb")));
    EXPECT_TRUE(hasLoneCarriageReturn(ChunkedText("ab\r")));
    // A CRLF whose two halves lie in two blocks is one line end.
    ChunkedText text(std::string(ChunkedText::kFillBlock - 1, 'x') + "\r\n" +
                     std::string(ChunkedText::kFillBlock, 'y'));
    ASSERT_GT(text.blockCount(), 1u);
    bool cutBetween = false;
    text.forEachPiece(0, text.size(), [&](std::string_view piece) { cutBetween |= piece.back() == '\r'; });
    EXPECT_TRUE(cutBetween);
    EXPECT_FALSE(hasLoneCarriageReturn(text));
    text.replace(ChunkedText::kFillBlock, ChunkedText::kFillBlock + 1, std::string_view("z"));
    EXPECT_TRUE(hasLoneCarriageReturn(text));
}
