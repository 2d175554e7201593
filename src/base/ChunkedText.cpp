#include "base/ChunkedText.h"

#include "base/StringHelpers.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tw {

namespace {

using Block = ChunkedText::Block;

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Eight bytes at a time while they are all ASCII: the texts are mostly code.
bool asciiWord(const char *p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ull) == 0;
}

// The code units and line feeds of well-formed UTF-8: eight bytes at a time while they are ASCII (a
// unit each; the line feeds among them counted in the word), a character at a time elsewhere (one
// unit, two for a four-byte one; continuation bytes none).
void count(std::string_view bytes, std::int64_t &units, std::int64_t &lines) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kFeeds = 0x0A0A0A0A0A0A0A0Aull;
    const char *p = bytes.data();
    const std::size_t n = bytes.size();
    std::int64_t u = 0, l = 0;
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if ((word & ~kLow7) == 0) {
                // A byte equal to a line feed becomes zero; its top bit is set exactly for those.
                const std::uint64_t t = word ^ kFeeds;
                l += std::popcount(~(((t & kLow7) + kLow7) | t | kLow7));
                u += 8;
                i += 8;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(p[i]);
        l += b == '\n';
        u += std::int64_t((b & 0xC0) != 0x80) + std::int64_t(b >= 0xF0);
        ++i;
    }
    units = u;
    lines = l;
}

// Whether the bytes are well-formed UTF-8: runs of ASCII are passed over eight bytes at a time.
bool isWellFormed(std::string_view bytes) {
    const char *p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n && asciiWord(p + i)) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(p[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// The byte of `bytes` after `units` code units (its end when shorter); `inside` when that falls
// between the two units of a four-byte character, whose start it then gives.
std::size_t byteAfterUnits(std::string_view bytes, std::int64_t units, bool &inside) {
    inside = false;
    const char *p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::int64_t u = 0;
    while (i < n && u < units) {
        if (i + 8 <= n && u + 8 <= units && asciiWord(p + i)) {
            i += 8;
            u += 8;
            continue;
        }
        const auto b = static_cast<unsigned char>(p[i]);
        const std::int64_t width = b >= 0xF0 ? 2 : 1;
        if (u + width > units) {
            inside = true;
            return i;
        }
        u += width;
        ++i;
        while (i < n && isContinuation(static_cast<unsigned char>(p[i])))
            ++i;
    }
    return i;
}

std::int64_t unitsBefore(std::string_view bytes, std::size_t byte) {
    std::int64_t units = 0, lines = 0;
    count(bytes.substr(0, byte), units, lines);
    return units;
}

// Well-formed UTF-8: each ill-formed byte becomes U+FFFD. `bytes` unchanged when it is already.
std::string wellFormed(std::string_view bytes) {
    if (isWellFormed(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8SequenceLength(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

void encode(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string toUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                   units[i + 1] <= 0xDFFF) {
            encode(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            encode(out, 0xFFFD);
        } else {
            encode(out, u);
        }
    }
    return out;
}

// Appends the UTF-16 of well-formed UTF-8.
void appendUtf16(std::u16string &out, std::string_view bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out += char16_t(b);
            ++i;
        } else if (b < 0xE0) {
            out += char16_t(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (b < 0xF0) {
            out += char16_t(((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
            i += 3;
        } else {
            const char32_t cp = (char32_t(b & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12) |
                                (char32_t(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
            out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
            i += 4;
        }
    }
}

// How many of the first `n` bytes of `a` and `b` are alike; compared in runs with memcmp.
std::size_t samePrefix(const char *a, const char *b, std::size_t n) {
    constexpr std::size_t kRun = 256;
    std::size_t at = 0;
    while (at + kRun <= n && std::memcmp(a + at, b + at, kRun) == 0)
        at += kRun;
    while (at < n && a[at] == b[at])
        ++at;
    return at;
}

// How many of the `n` bytes before `a` and `b` (which point past them) are alike, from the end.
std::size_t sameSuffix(const char *a, const char *b, std::size_t n) {
    constexpr std::size_t kRun = 256;
    std::size_t at = 0;
    while (at + kRun <= n && std::memcmp(a - at - kRun, b - at - kRun, kRun) == 0)
        at += kRun;
    while (at < n && a[-1 - std::ptrdiff_t(at)] == b[-1 - std::ptrdiff_t(at)])
        ++at;
    return at;
}

// The last character boundary of `bytes` at or before `at`.
std::size_t boundaryBefore(std::string_view bytes, std::size_t at) {
    while (at > 0 && at < bytes.size() && isContinuation(static_cast<unsigned char>(bytes[at])))
        --at;
    return at;
}

std::shared_ptr<const Block> makeBlock(std::string bytes) {
    auto block = std::make_shared<Block>();
    block->bytes = std::move(bytes);
    count(block->bytes, block->units, block->lines);
    return block;
}

// Well-formed bytes cut into blocks of about kFillBlock, at character boundaries.
void cut(std::string_view bytes, std::vector<std::shared_ptr<const Block>> &out) {
    while (!bytes.empty()) {
        std::size_t take = bytes.size();
        if (take > ChunkedText::kMaxBlock) {
            take = boundaryBefore(bytes, ChunkedText::kFillBlock);
            if (take == 0)
                take = ChunkedText::kFillBlock;
        }
        out.push_back(makeBlock(std::string(bytes.substr(0, take))));
        bytes.remove_prefix(take);
    }
}

} // namespace

void ChunkedText::Body::recount(std::size_t from) {
    const std::size_t n = blocks.size();
    units.resize(n + 1);
    lines.resize(n + 1);
    bytes.resize(n + 1);
    for (std::size_t k = from; k < n; ++k) {
        const Block &b = *blocks[k];
        units[k + 1] = units[k] + b.units;
        lines[k + 1] = lines[k] + b.lines;
        bytes[k + 1] = bytes[k] + b.bytes.size();
    }
}

ChunkedText::ChunkedText() : m_body(std::make_shared<Body>()) {}

ChunkedText::ChunkedText(const ChunkedText &other) : m_body(other.m_body) {
    // Taken from a holder: the count is at least 1 and cannot reach 0 meanwhile.
    m_body->holders.fetch_add(1, std::memory_order_relaxed);
}

ChunkedText::ChunkedText(ChunkedText &&other) noexcept : m_body(std::move(other.m_body)) {}

ChunkedText &ChunkedText::operator=(const ChunkedText &other) {
    if (m_body != other.m_body) {
        other.m_body->holders.fetch_add(1, std::memory_order_relaxed);
        release();
        m_body = other.m_body;
    }
    return *this;
}

ChunkedText &ChunkedText::operator=(ChunkedText &&other) noexcept {
    if (this != &other) {
        release();
        m_body = std::move(other.m_body);
    }
    return *this;
}

ChunkedText::~ChunkedText() {
    release();
}

void ChunkedText::release() {
    // Release order: whatever this text read of the body comes before a change by the last holder.
    if (m_body)
        m_body->holders.fetch_sub(1, std::memory_order_release);
    m_body.reset();
}

ChunkedText::ChunkedText(std::string_view utf8) : ChunkedText() {
    // Well-formed bytes (the usual case) go straight into the blocks, never copied whole first.
    if (isWellFormed(utf8))
        cut(utf8, m_body->blocks);
    else
        cut(wellFormed(utf8), m_body->blocks);
    m_body->recount(0);
}

ChunkedText ChunkedText::fromUtf16(std::u16string_view utf16) {
    ChunkedText text;
    cut(toUtf8(utf16), text.m_body->blocks);
    text.m_body->recount(0);
    return text;
}

void ChunkedText::Builder::append(std::string_view bytes) {
    m_pending.append(bytes);
    if (m_pending.size() >= 4 * kFillBlock)
        flush(false);
}

void ChunkedText::Builder::flush(bool all) {
    // Whole characters only, unless this is the end: a sequence cut short waits for its rest.
    std::size_t end = m_pending.size();
    if (!all) {
        std::size_t start = end;
        while (start > 0 && end - start < 4 &&
               isContinuation(static_cast<unsigned char>(m_pending[start - 1])))
            --start;
        if (start > 0 && static_cast<unsigned char>(m_pending[start - 1]) >= 0xC0)
            end = start - 1;
    }
    const std::string good = wellFormed(std::string_view(m_pending).substr(0, end));
    std::string_view rest = good;
    while (rest.size() >= kFillBlock || (all && !rest.empty())) {
        std::size_t take = std::min(rest.size(), kFillBlock);
        if (take < rest.size()) {
            take = boundaryBefore(rest, take);
            if (take == 0)
                take = kFillBlock;
        }
        m_blocks.emplace_back(rest.substr(0, take));
        rest.remove_prefix(take);
    }
    m_pending = std::string(rest) + m_pending.substr(end);
}

ChunkedText ChunkedText::Builder::finish() {
    flush(true);
    ChunkedText text;
    text.m_body->blocks.reserve(m_blocks.size());
    for (std::string &bytes : m_blocks)
        text.m_body->blocks.push_back(makeBlock(std::move(bytes)));
    text.m_body->recount(0);
    m_blocks.clear();
    m_pending.clear();
    return text;
}

ChunkedText::Place ChunkedText::locate(std::int64_t offset) const {
    const Body &body = *m_body;
    Place place;
    if (body.blocks.empty())
        return place;
    offset = std::clamp<std::int64_t>(offset, 0, size());
    // The first block whose end reaches the offset.
    place.block = std::size_t(std::lower_bound(body.units.begin() + 1, body.units.end(), offset) -
                              (body.units.begin() + 1));
    place.block = std::min(place.block, body.blocks.size() - 1);
    const Block &block = *body.blocks[place.block];
    const std::int64_t within = offset - body.units[place.block];
    place.byte = within == block.units ? block.bytes.size()
                 : block.units == std::int64_t(block.bytes.size())
                     ? std::size_t(within)
                     : byteAfterUnits(block.bytes, within, place.insidePair);
    return place;
}

bool ChunkedText::splitsPair(std::int64_t offset) const {
    return locate(offset).insidePair;
}

std::size_t ChunkedText::byteOf(std::int64_t offset) const {
    const Place place = locate(offset);
    return place.block < m_body->blocks.size() ? m_body->bytes[place.block] + place.byte : 0;
}

std::size_t ChunkedText::blockOfLine(std::int64_t line) const {
    // The block holding the line feed that ends line - 1.
    const Body &body = *m_body;
    return std::size_t(std::lower_bound(body.lines.begin() + 1, body.lines.end(), line) -
                       (body.lines.begin() + 1));
}

std::int64_t ChunkedText::lineStart(std::int64_t line) const {
    line = std::clamp<std::int64_t>(line, 0, lineCount() - 1);
    if (line == 0)
        return 0;
    const Body &body = *m_body;
    const std::size_t k = blockOfLine(line);
    const std::string &bytes = body.blocks[k]->bytes;
    std::int64_t feeds = line - body.lines[k];
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    const char *at = p;
    for (;;) {
        at = static_cast<const char *>(std::memchr(at, '\n', std::size_t(end - at)));
        if (--feeds == 0)
            break;
        ++at;
    }
    const std::size_t byte = std::size_t(at - p) + 1;
    const Block &block = *body.blocks[k];
    return body.units[k] +
           (block.units == std::int64_t(bytes.size()) ? std::int64_t(byte) : unitsBefore(bytes, byte));
}

std::int64_t ChunkedText::lineEnd(std::int64_t line) const {
    line = std::clamp<std::int64_t>(line, 0, lineCount() - 1);
    return line + 1 < lineCount() ? lineStart(line + 1) - 1 : size();
}

std::vector<std::int64_t> ChunkedText::lineStarts(std::int64_t first, std::int64_t count) const {
    std::vector<std::int64_t> out;
    first = std::clamp<std::int64_t>(first, 0, lineCount() - 1);
    count = std::min(count, lineCount() - first);
    if (count <= 0)
        return out;
    out.reserve(std::size_t(count));
    out.push_back(lineStart(first));
    const Body &body = *m_body;
    Place place = locate(out.back());
    for (std::size_t k = place.block; k < body.blocks.size() && std::int64_t(out.size()) < count; ++k) {
        const Block &block = *body.blocks[k];
        const std::string &bytes = block.bytes;
        const bool ascii = block.units == std::int64_t(bytes.size());
        std::size_t from = k == place.block ? place.byte : 0;
        std::size_t counted = from; // bytes counted into `units`
        std::int64_t units = body.units[k] + (ascii ? std::int64_t(from) : unitsBefore(bytes, from));
        while (std::int64_t(out.size()) < count) {
            const void *found = std::memchr(bytes.data() + from, '\n', bytes.size() - from);
            if (!found)
                break;
            const std::size_t byte = std::size_t(static_cast<const char *>(found) - bytes.data()) + 1;
            units +=
                ascii ? std::int64_t(byte - counted) : unitsBefore(bytes.substr(counted), byte - counted);
            counted = byte;
            out.push_back(units);
            from = byte;
        }
    }
    return out;
}

std::int64_t ChunkedText::lineOf(std::int64_t offset) const {
    const Place place = locate(offset);
    if (place.block >= m_body->blocks.size())
        return 0;
    const std::string &bytes = m_body->blocks[place.block]->bytes;
    return m_body->lines[place.block] +
           std::count(bytes.begin(), bytes.begin() + std::ptrdiff_t(place.byte), '\n');
}

std::string ChunkedText::utf8(std::int64_t from, std::int64_t to) const {
    std::string out;
    out.reserve(byteOf(std::max(from, to)) - byteOf(from));
    forEachPiece(from, to, [&](std::string_view piece) { out.append(piece); });
    return out;
}

std::u16string ChunkedText::utf16(std::int64_t from, std::int64_t to) const {
    std::u16string out;
    out.reserve(
        std::size_t(std::max<std::int64_t>(0, std::min(to, size()) - std::max<std::int64_t>(from, 0))));
    forEachPiece(from, to, [&](std::string_view piece) { appendUtf16(out, piece); });
    return out;
}

ChunkedText ChunkedText::slice(std::int64_t from, std::int64_t to) const {
    ChunkedText out;
    const Body &body = *m_body;
    if (body.blocks.empty())
        return out;
    const Place a = locate(from), b = locate(std::max(from, to));
    auto &blocks = out.m_body->blocks;
    for (std::size_t k = a.block; k <= b.block; ++k) {
        const std::shared_ptr<const Block> &block = body.blocks[k];
        const std::size_t start = k == a.block ? a.byte : 0;
        const std::size_t end = k == b.block ? b.byte : block->bytes.size();
        if (end <= start)
            continue;
        if (start == 0 && end == block->bytes.size())
            blocks.push_back(block);
        else
            blocks.push_back(makeBlock(block->bytes.substr(start, end - start)));
    }
    out.m_body->recount(0);
    return out;
}

ChunkedText::Body &ChunkedText::own() {
    // Acquire order: the reads of every text that held this body and let it go come before the
    // change made in place below.
    if (m_body->holders.load(std::memory_order_acquire) != 1) {
        auto body = std::make_shared<Body>(*m_body);
        release();
        m_body = std::move(body);
    }
    return *m_body;
}

void ChunkedText::replaceBlocks(std::size_t first, std::size_t last,
                                std::vector<std::shared_ptr<const Block>> blocks) {
    Body &body = own();
    auto &row = body.blocks;
    const auto at = row.erase(row.begin() + std::ptrdiff_t(first), row.begin() + std::ptrdiff_t(last));
    row.insert(at, std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
    body.recount(first);
    mergeSmall(first);
    if (first + blocks.size() > 0)
        mergeSmall(first + blocks.size() - 1);
}

void ChunkedText::mergeSmall(std::size_t around) {
    // A small block joins a neighbour when the two fit in one block, so that a text edited for long
    // does not end as a row of crumbs.
    Body &body = *m_body;
    auto &row = body.blocks;
    if (around >= row.size() || row[around]->bytes.size() >= kMinBlock)
        return;
    for (const std::size_t other : {around + 1, around - 1}) {
        if (other >= row.size())
            continue;
        const std::size_t a = std::min(around, other), b = std::max(around, other);
        if (row[a]->bytes.size() + row[b]->bytes.size() > kMaxBlock)
            continue;
        row[a] = makeBlock(row[a]->bytes + row[b]->bytes);
        row.erase(row.begin() + std::ptrdiff_t(b));
        body.recount(a);
        return;
    }
}

void ChunkedText::replace(std::int64_t from, std::int64_t to, std::string_view utf8) {
    const std::string good = wellFormed(utf8);
    from = std::clamp<std::int64_t>(from, 0, size());
    to = std::clamp<std::int64_t>(to, from, size());
    if (m_body->blocks.empty()) {
        std::vector<std::shared_ptr<const Block>> blocks;
        cut(good, blocks);
        replaceBlocks(0, 0, std::move(blocks));
        return;
    }
    const Place a = locate(from), b = locate(to);
    Body &body = own();
    std::shared_ptr<const Block> &first = body.blocks[a.block];
    if (a.block == b.block && first->bytes.size() - (b.byte - a.byte) + good.size() <= kMaxBlock) {
        // Inside one block: that block alone is made anew (at most kMaxBlock bytes). It is never
        // changed in place, since a text or a piece elsewhere may be reading it on another thread.
        std::int64_t goneUnits = 0, goneLines = 0, newUnits = 0, newLines = 0;
        count(std::string_view(first->bytes).substr(a.byte, b.byte - a.byte), goneUnits, goneLines);
        count(good, newUnits, newLines);
        auto made = std::make_shared<Block>();
        made->bytes.reserve(first->bytes.size() - (b.byte - a.byte) + good.size());
        made->bytes.append(first->bytes, 0, a.byte);
        made->bytes.append(good);
        made->bytes.append(first->bytes, b.byte);
        made->units = first->units + newUnits - goneUnits;
        made->lines = first->lines + newLines - goneLines;
        first = std::move(made);
        body.recount(a.block);
        if (first->bytes.empty()) {
            body.blocks.erase(body.blocks.begin() + std::ptrdiff_t(a.block));
            body.recount(a.block);
        } else {
            mergeSmall(a.block);
        }
        return;
    }
    std::string joined;
    joined.reserve(a.byte + good.size() + body.blocks[b.block]->bytes.size() - b.byte);
    joined.append(first->bytes, 0, a.byte);
    joined.append(good);
    joined.append(body.blocks[b.block]->bytes, b.byte);
    std::vector<std::shared_ptr<const Block>> blocks;
    cut(joined, blocks);
    replaceBlocks(a.block, b.block + 1, std::move(blocks));
}

void ChunkedText::replace(std::int64_t from, std::int64_t to, std::u16string_view utf16) {
    replace(from, to, std::string_view(toUtf8(utf16)));
}

void ChunkedText::replace(std::int64_t from, std::int64_t to, const ChunkedText &inserted) {
    if (inserted.bytes() <= kMaxBlock) {
        replace(from, to, std::string_view(inserted.utf8()));
        return;
    }
    from = std::clamp<std::int64_t>(from, 0, size());
    to = std::clamp<std::int64_t>(to, from, size());
    std::vector<std::shared_ptr<const Block>> blocks;
    std::size_t first = 0, last = 0;
    if (!m_body->blocks.empty()) {
        const Place a = locate(from), b = locate(to);
        const std::string &head = m_body->blocks[a.block]->bytes;
        const std::string &tail = m_body->blocks[b.block]->bytes;
        first = a.block;
        last = b.block + 1;
        if (a.byte > 0)
            blocks.push_back(makeBlock(head.substr(0, a.byte)));
        blocks.insert(blocks.end(), inserted.m_body->blocks.begin(), inserted.m_body->blocks.end());
        if (b.byte < tail.size())
            blocks.push_back(makeBlock(tail.substr(b.byte)));
    } else {
        blocks = inserted.m_body->blocks;
    }
    replaceBlocks(first, last, std::move(blocks));
}

SharedText ChunkedText::shared() const {
    // A copy of this text (the row of blocks) goes with the SharedText; nothing is made until read.
    auto body = std::make_shared<const Body>(*m_body);
    return SharedText::later(
        body->bytes.back(),
        [body] {
            std::string text;
            text.reserve(body->bytes.back());
            for (const auto &block : body->blocks)
                text += block->bytes;
            return text;
        },
        [body] {
            SharedText::Pieces pieces;
            pieces.reserve(body->blocks.size());
            for (const auto &block : body->blocks)
                pieces.push_back({block->bytes, block});
            return pieces;
        });
}

std::pair<std::int64_t, std::int64_t> ChunkedText::commonEnds(const ChunkedText &a, const ChunkedText &b) {
    if (a.sameAs(b))
        return {a.size(), 0};
    // Bytes in common at the start, then at the end, read block by block from both sides.
    const auto &x = a.m_body->blocks, &y = b.m_body->blocks;
    std::size_t prefix = 0;
    {
        std::size_t i = 0, j = 0, pi = 0, pj = 0;
        while (i < x.size() && j < y.size()) {
            if (pi == 0 && pj == 0 && x[i] == y[j]) {
                prefix += x[i]->bytes.size();
                ++i, ++j;
                continue;
            }
            const std::string &s = x[i]->bytes, &t = y[j]->bytes;
            const std::size_t n = std::min(s.size() - pi, t.size() - pj);
            const std::size_t same = samePrefix(s.data() + pi, t.data() + pj, n);
            prefix += same;
            if (same < n)
                break;
            pi += n, pj += n;
            if (pi == s.size())
                ++i, pi = 0;
            if (pj == t.size())
                ++j, pj = 0;
        }
    }
    const std::size_t limit = std::min(a.bytes(), b.bytes()) - prefix;
    std::size_t suffix = 0;
    {
        std::size_t i = x.size(), j = y.size(), pi = 0, pj = 0; // bytes taken from the end of x[i-1], y[j-1]
        while (i > 0 && j > 0 && suffix < limit) {
            if (pi == 0 && pj == 0 && x[i - 1] == y[j - 1] && suffix + x[i - 1]->bytes.size() <= limit) {
                suffix += x[i - 1]->bytes.size();
                --i, --j;
                continue;
            }
            const std::string &s = x[i - 1]->bytes, &t = y[j - 1]->bytes;
            const std::size_t n = std::min({s.size() - pi, t.size() - pj, limit - suffix});
            const std::size_t same = sameSuffix(s.data() + s.size() - pi, t.data() + t.size() - pj, n);
            suffix += same;
            if (same < n)
                break;
            pi += n, pj += n;
            if (pi == s.size())
                --i, pi = 0;
            if (pj == t.size())
                --j, pj = 0;
        }
    }
    if (a.empty() || b.empty())
        return {0, 0};
    // Back to whole characters on both sides, then to code units.
    auto unitsAt = [](const ChunkedText &text, std::size_t byte, bool fromEnd) {
        // The byte, moved to a character boundary (towards the middle), as units from its end.
        const Body &body = *text.m_body;
        std::size_t at = fromEnd ? text.bytes() - byte : byte;
        const std::size_t k = std::min<std::size_t>(
            std::size_t(std::upper_bound(body.bytes.begin(), body.bytes.end(), at) - body.bytes.begin()) - 1,
            body.blocks.size() - 1);
        const std::string &bytes = body.blocks[k]->bytes;
        std::size_t within = at - body.bytes[k];
        while (within > 0 && within < bytes.size() &&
               isContinuation(static_cast<unsigned char>(bytes[within])))
            fromEnd ? ++within : --within;
        const std::int64_t units = body.units[k] + unitsBefore(bytes, within);
        return fromEnd ? text.size() - units : units;
    };
    return {unitsAt(a, prefix, false), unitsAt(a, suffix, true)};
}

namespace {

// A polynomial hash over the bytes (each plus one, so that leading zero bytes count) modulo the
// prime 2^61 - 1: the hash of two texts one after the other is the first's times the base raised to
// the second's length, plus the second's, so blocks combine whatever their cut.
constexpr std::uint64_t kPrime = (std::uint64_t(1) << 61) - 1;
constexpr std::uint64_t kBase = 0x1F2E3D4C5B6A7989ull % kPrime;

std::uint64_t mulMod(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    std::uint64_t r =
        static_cast<std::uint64_t>(product & kPrime) + static_cast<std::uint64_t>(product >> 61);
    return r >= kPrime ? r - kPrime : r;
}

std::uint64_t addMod(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t r = a + b;
    return r >= kPrime ? r - kPrime : r;
}

// The hash of `bytes` and the base raised to their number.
std::pair<std::uint64_t, std::uint64_t> polynomial(std::string_view bytes) {
    // Four bytes a step: h * B^4 + (b0 B^3 + b1 B^2 + b2 B + b3), the products independent.
    static const std::uint64_t b2 = mulMod(kBase, kBase), b3 = mulMod(b2, kBase), b4 = mulMod(b3, kBase);
    std::uint64_t h = 0, power = 1;
    std::size_t i = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (; i + 4 <= bytes.size(); i += 4) {
        const std::uint64_t step = addMod(addMod(mulMod(p[i] + 1u, b3), mulMod(p[i + 1] + 1u, b2)),
                                          addMod(mulMod(p[i + 2] + 1u, kBase), p[i + 3] + 1u));
        h = addMod(mulMod(h, b4), step);
        power = mulMod(power, b4);
    }
    for (; i < bytes.size(); ++i) {
        h = addMod(mulMod(h, kBase), p[i] + 1u);
        power = mulMod(power, kBase);
    }
    return {h, power};
}

// Nothing hashes to 0, which stands for "not made yet".
std::uint64_t nonZero(std::uint64_t h) {
    return h == 0 ? kPrime : h;
}

} // namespace

std::uint64_t ChunkedText::digest() const {
    std::uint64_t h = 0;
    for (const auto &block : m_body->blocks) {
        std::uint64_t part = block->hash.load(std::memory_order_acquire);
        std::uint64_t power;
        if (part == 0) {
            const auto made = polynomial(block->bytes);
            part = nonZero(made.first);
            power = made.second;
            block->power.store(power, std::memory_order_relaxed);
            block->hash.store(part, std::memory_order_release);
        } else {
            power = block->power.load(std::memory_order_relaxed);
        }
        h = addMod(mulMod(h, power), part == kPrime ? 0 : part);
    }
    return nonZero(h);
}

std::uint64_t ChunkedText::digestOf(std::string_view utf8) {
    return nonZero(polynomial(utf8).first);
}

bool ChunkedText::operator==(const ChunkedText &other) const {
    if (sameAs(other))
        return true;
    if (bytes() != other.bytes() || size() != other.size())
        return false;
    const auto [prefix, suffix] = commonEnds(*this, other);
    return prefix == size();
}

} // namespace tw
