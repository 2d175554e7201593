// An editable text held as a row of immutable blocks of UTF-8 that copies share: a copy of the text,
// or a snapshot of it handed to another thread, costs the row of block pointers and never the bytes,
// and an edit copies only the block or two it touches (at most kMaxBlock bytes each). Every block
// knows how many UTF-16 code units and line feeds it holds, so that offsets in code units, line
// numbers and line starts are found without reading the text before them.
//
// Offsets are UTF-16 code units from the start of the text (the unit of the editor's positions);
// lines are divided at "\n" only. The text is always well-formed UTF-8: what is not is made U+FFFD,
// one per bad byte, on the way in; a lone surrogate coming in as UTF-16 becomes U+FFFD too (one
// unit for one unit, so offsets stay where they were).
//
// A ChunkedText is a value: it may be read from several threads at once, and each copy written on
// its own thread, independently of the others. A block is never changed once made (an edit makes a
// new one), and the row of blocks is changed in place only by the one text that holds it: whether
// another still does is read with acquire order from a count that copies give up with release order,
// so that what another copy read before it let go comes before the write.
#pragma once

#include "base/SharedText.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

class ChunkedText {
public:
    // A block is split once it grows past kMaxBlock bytes; texts are cut into blocks of about
    // kFillBlock bytes, which leaves room to type before a split.
    static constexpr std::size_t kMaxBlock = 16 * 1024;
    static constexpr std::size_t kFillBlock = 12 * 1024;
    static constexpr std::size_t kMinBlock = 2 * 1024;

    ChunkedText();
    explicit ChunkedText(std::string_view utf8);
    ChunkedText(const ChunkedText &other);
    ChunkedText(ChunkedText &&other) noexcept;
    ChunkedText &operator=(const ChunkedText &other);
    ChunkedText &operator=(ChunkedText &&other) noexcept;
    ~ChunkedText();
    static ChunkedText fromUtf16(std::u16string_view utf16);

    // Makes a text from bytes that come a piece at a time (a file being read): a character cut
    // between two pieces is joined, the bytes are never held twice.
    class Builder {
    public:
        void append(std::string_view bytes);
        ChunkedText finish();

    private:
        void flush(bool all);
        std::string m_pending; // bytes not yet in a block: fewer than kFillBlock plus a cut character
        std::vector<std::string> m_blocks;
    };

    // In UTF-16 code units.
    std::int64_t size() const { return m_body->units.back(); }
    bool empty() const { return bytes() == 0; }
    std::size_t bytes() const { return m_body->bytes.back(); }
    // Lines: one more than the line feeds.
    std::int64_t lineCount() const { return m_body->lines.back() + 1; }
    // The offset where `line` starts, and where it ends (before its line feed). Lines are clamped
    // to the text's.
    std::int64_t lineStart(std::int64_t line) const;
    std::int64_t lineEnd(std::int64_t line) const;
    // The starts of `count` lines from `first` on (fewer at the end of the text), in one pass.
    std::vector<std::int64_t> lineStarts(std::int64_t first, std::int64_t count) const;
    // The line `offset` (clamped) is on.
    std::int64_t lineOf(std::int64_t offset) const;
    // Whether `offset` falls between the two code units of one character (a surrogate pair).
    bool splitsPair(std::int64_t offset) const;
    // The byte of the UTF-8 at which `offset` stands (clamped; inside a pair: the pair's start).
    std::size_t byteOf(std::int64_t offset) const;

    // The text of [from, to) (clamped), as UTF-8 or UTF-16. A bound inside a pair takes the
    // whole pair's start.
    std::string utf8(std::int64_t from, std::int64_t to) const;
    std::string utf8() const { return utf8(0, size()); }
    std::u16string utf16(std::int64_t from, std::int64_t to) const;
    std::u16string utf16() const { return utf16(0, size()); }
    // Calls `f(std::string_view)` with the bytes of [from, to), a block at a time, in order.
    template <class F> void forEachPiece(std::int64_t from, std::int64_t to, F &&f) const;

    // [from, to) as a text of its own, sharing the blocks inside the range.
    ChunkedText slice(std::int64_t from, std::int64_t to) const;
    // Replaces [from, to) (clamped, `to` not below `from`) by `inserted`.
    void replace(std::int64_t from, std::int64_t to, std::string_view utf8);
    void replace(std::int64_t from, std::int64_t to, std::u16string_view utf16);
    // The same with a text whose blocks are shared rather than copied (a large paste, an undo).
    void replace(std::int64_t from, std::int64_t to, const ChunkedText &inserted);

    // The text as a SharedText, for another thread: made at once, at the cost of a copy of the
    // row of blocks; read in pieces (one per block) or joined on first read there.
    SharedText shared() const;

    // How much the two texts have in common at their start and at their end, in code units; the
    // two never overlap (in the shorter text their sum is at most its size). Blocks the texts
    // share are skipped without being read.
    static std::pair<std::int64_t, std::int64_t> commonEnds(const ChunkedText &a, const ChunkedText &b);

    // A hash of the text's bytes that equal texts share however they were cut into blocks, and that
    // costs, after the first, only the blocks made since (each block keeps its own part once read).
    // Never 0. Any thread.
    std::uint64_t digest() const;
    // The same hash of bytes held whole: equal to digest() of a text of those bytes.
    static std::uint64_t digestOf(std::string_view utf8);

    bool operator==(const ChunkedText &other) const;
    // Whether the two are copies of one another with no edit since: equal, at no cost.
    bool sameAs(const ChunkedText &other) const { return m_body == other.m_body; }
    // The blocks, for tests and measuring.
    std::size_t blockCount() const { return m_body->blocks.size(); }

    struct Block {
        std::string bytes;
        std::int64_t units = 0;
        std::int64_t lines = 0; // line feeds
        // The block's part of digest(): the hash of its bytes and the hash's base raised to their
        // number, made when first asked for (0: not yet).
        mutable std::atomic<std::uint64_t> hash{0};
        mutable std::atomic<std::uint64_t> power{0};

        Block() = default;
        Block(const Block &other) : bytes(other.bytes), units(other.units), lines(other.lines) {}
        Block &operator=(const Block &) = delete;
    };

private:
    struct Body {
        // The blocks are shared (const: never changed once made).
        std::vector<std::shared_ptr<const Block>> blocks;
        // Before block k: units[k], lines[k], bytes[k]; the totals at the end.
        std::vector<std::int64_t> units{0};
        std::vector<std::int64_t> lines{0};
        std::vector<std::size_t> bytes{0};
        // The texts that hold this body (a copy takes one, from a text that holds it already; a text
        // lets go with release order). 1, read with acquire order: the body may be changed in place.
        mutable std::atomic<std::int64_t> holders{1};

        Body() = default;
        Body(const Body &other)
            : blocks(other.blocks), units(other.units), lines(other.lines), bytes(other.bytes) {}
        Body &operator=(const Body &) = delete;
        void recount(std::size_t from);
    };
    struct Place {
        std::size_t block = 0; // == blocks.size() only for an empty text
        std::size_t byte = 0;  // within the block
        bool insidePair = false;
    };

    // Where `offset` (clamped) stands; at a boundary between two blocks, the end of the first.
    Place locate(std::int64_t offset) const;
    std::size_t blockOfLine(std::int64_t line) const;
    // The body, unshared (copied first when another text holds it).
    Body &own();
    void replaceBlocks(std::size_t first, std::size_t last, std::vector<std::shared_ptr<const Block>> blocks);
    void release();
    void mergeSmall(std::size_t around);

    std::shared_ptr<Body> m_body;
};

template <class F> void ChunkedText::forEachPiece(std::int64_t from, std::int64_t to, F &&f) const {
    const Body &body = *m_body;
    if (body.blocks.empty())
        return;
    const Place a = locate(from), b = locate(std::max(from, to));
    for (std::size_t k = a.block; k <= b.block; ++k) {
        const std::string &bytes = body.blocks[k]->bytes;
        const std::size_t start = k == a.block ? a.byte : 0;
        const std::size_t end = k == b.block ? b.byte : bytes.size();
        if (end > start)
            f(std::string_view(bytes).substr(start, end - start));
    }
}

} // namespace tw
