/*
 * Frames outgoing bodies with a single Content-Length header, and cuts incoming bytes into bodies
 * with a three-phase machine. feed() keeps undecoded bytes in m_buffer and runs decode() on them.
 * decode() switches between three phases: header, where scanHeader() walks the block byte by byte
 * and resumes at m_scan.pos when more bytes arrive; body, which waits for m_bodyLength bytes; and
 * search, which skips junk up to the next "Content-Length" name followed by a colon. A failed scan
 * records the other-header lines it already read in m_checked so that a rescan does not read them
 * again, and dropFront() shifts that span as skipped bytes leave the front.
 */
#include "jsonrpc/Framing.h"

#include <algorithm>
#include <limits>

namespace tw::jsonrpc {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kLengthName = "Content-Length";
// A nameMatched value no real count reaches, so once any character departs from "Content-Length"
// the line stays an other header.
constexpr std::size_t kMismatch = std::numeric_limits<std::size_t>::max();

bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::string encodeFrame(std::string_view body) {
    std::string out;
    out.reserve(body.size() + 32);
    out += "Content-Length: ";
    out += std::to_string(body.size());
    out += kHeaderEnd;
    out += body;
    return out;
}

// `data` starts at the first byte of the block, so m_scan's offsets stay valid when the same block
// is scanned again with more bytes appended.
FrameDecoder::Verdict FrameDecoder::scanHeader(std::string_view data) {
    Scan &s = m_scan;
    while (true) {
        // Checked before each byte: with the default limit of 16384, the byte at offset 16383 can
        // still be read but the one at 16384 makes the block invalid.
        if (s.pos >= m_options.maxHeaderSize)
            return Verdict::invalid;
        if (s.pos >= data.size())
            return Verdict::needMore;
        const char c = data[s.pos];
        switch (s.state) {
        case LineState::start:
            s.nameMatched = 0;
            s.lengthLine = false;
            // A CR at the very start of a line begins the empty line that closes the block.
            if (c == '\r') {
                s.state = LineState::endCR;
                break;
            }
            s.state = LineState::name;
            // The line's first character then goes through the name rules below.
            [[fallthrough]];
        case LineState::name:
            if (c == '\r' || c == '\n')
                return Verdict::invalid; // a line without a colon
            if (c == ':') {
                // For example, "Content-Length:" reaches 14 matched characters at its colon;
                // "Content-Type:" does not, and its value is skipped as another header.
                const bool length = s.nameMatched == kLengthName.size();
                s.lengthLine = length;
                s.state = length ? LineState::valueBlanks : LineState::other;
            } else if (blank(c)) {
                // "Content-Length  :" keeps its match through nameBlanks, "Content Length" becomes
                // a mismatch, and blanks before any matched character are ignored.
                if (s.nameMatched == kLengthName.size())
                    s.state = LineState::nameBlanks;
                else if (s.nameMatched != 0)
                    s.nameMatched = kMismatch; // blanks inside a name; leading ones are trimmed
            } else if (s.nameMatched < kLengthName.size() && c == kLengthName[s.nameMatched]) {
                ++s.nameMatched;
            } else {
                s.nameMatched = kMismatch;
            }
            break;
        case LineState::nameBlanks:
            if (c == '\r' || c == '\n')
                return Verdict::invalid;
            if (c == ':') {
                s.lengthLine = true;
                s.state = LineState::valueBlanks;
            } else if (!blank(c)) {
                // "Content-Length x:" has text after the blanks, so the line is treated as another
                // header.
                s.nameMatched = kMismatch;
                s.state = LineState::name;
            }
            break;
        case LineState::other: {
            // The value of another header is skipped with one find instead of byte by byte; when
            // no line end is present yet, pos jumps to the end of data and the next pass returns
            // needMore, or invalid once past the limit.
            const auto end = data.find_first_of("\r\n", s.pos);
            if (end == std::string_view::npos) {
                s.pos = data.size();
                continue;
            }
            s.pos = end;
            // A bare LF, or a line end beyond the header limit, makes the block invalid.
            if (data[end] == '\n' || end >= m_options.maxHeaderSize)
                return Verdict::invalid;
            s.state = LineState::lineCR;
            break;
        }
        case LineState::valueBlanks:
            if (digit(c)) {
                s.length = static_cast<std::uint64_t>(c - '0');
                s.state = LineState::digits;
            } else if (!blank(c)) {
                return Verdict::invalid;
            }
            break;
        case LineState::digits:
            if (digit(c)) {
                // An announced length past what fits is refused like any other too large one.
                const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
                // Saturates instead of wrapping: 25 nines end as the largest uint64, which exceeds
                // maxBodySize and is refused.
                s.length = s.length > (std::numeric_limits<std::uint64_t>::max() - d) / 10
                               ? std::numeric_limits<std::uint64_t>::max()
                               : s.length * 10 + d;
            } else if (c == '\r') {
                s.state = LineState::lineCR;
            } else if (blank(c)) {
                s.state = LineState::valueTrail;
            } else {
                return Verdict::invalid;
            }
            break;
        case LineState::valueTrail:
            if (c == '\r')
                s.state = LineState::lineCR;
            else if (!blank(c))
                return Verdict::invalid;
            break;
        case LineState::lineCR:
            if (c != '\n')
                return Verdict::invalid;
            // runStart marks the line after Content-Length; every line read from there on is an
            // other header, which is what m_checked may later let a scan skip.
            if (s.lengthLine) {
                if (s.sawLength)
                    return Verdict::invalid; // two lengths: which one holds is anyone's guess
                s.sawLength = true;
                s.runStart = s.pos + 1;
            }
            s.lineStart = s.pos + 1;
            s.state = LineState::start;
            // When this line starts inside a span already read by a failed scan, the scan
            // continues at the span's end in the start state, keeping rescans linear.
            if (s.lineStart >= m_checked.from && s.lineStart < m_checked.until) {
                s.lineStart = m_checked.until;
                s.pos = m_checked.until;
                continue;
            }
            break;
        case LineState::endCR:
            if (c != '\n')
                return Verdict::invalid;
            ++s.pos;
            // pos now counts the header bytes including the closing LF; a block with no
            // Content-Length line is invalid.
            return s.sawLength ? Verdict::valid : Verdict::invalid;
        }
        ++s.pos;
    }
}

// Returns how many bytes precede the next "Content-Length" that is followed by optional blanks and
// a colon. `resume` picks up a name whose trailing blanks ran to the end of the previous call's
// data.
std::size_t FrameDecoder::search(std::string_view data, bool &found) {
    found = false;
    std::size_t from = m_searchFrom;
    std::size_t resume = m_nameBlanks; // a name at `from` whose blanks were read this far
    m_nameBlanks = 0;
    while (true) {
        std::size_t at = from;
        std::size_t i = at + resume;
        if (resume == 0) {
            at = data.find(kLengthName, from);
            if (at == std::string_view::npos) {
                // The tail may be the start of a name split across reads.
                const std::size_t keep = std::min(data.size(), kLengthName.size() - 1);
                const std::size_t drop = std::min(data.size(), std::max(from, data.size() - keep));
                // Offsets are relative to the bytes left after the dropped ones, so the next
                // search starts at their front.
                m_searchFrom = 0;
                return drop;
            }
            i = at + kLengthName.size();
        }
        resume = 0;
        while (i < data.size() && blank(data[i]))
            ++i;
        if (i == data.size()) {
            // Undecided until the blanks end.
            m_searchFrom = 0;
            // Remembers how far the blanks after the name were read, so the next call resumes
            // after them instead of rereading them.
            m_nameBlanks = i - at;
            return at;
        }
        if (data[i] == ':') {
            found = true;
            return at;
        }
        // A name with no colon after it, such as "Content-Lengthy:", is passed over and the search
        // goes on one byte later.
        from = at + 1;
    }
}

void FrameDecoder::skip(std::string_view bytes) {
    if (!bytes.empty() && onSkipped)
        onSkipped(bytes);
}

// Keeps m_checked relative to the new front after n bytes are skipped, clamping at zero.
void FrameDecoder::dropFront(std::size_t n) {
    m_checked.from = m_checked.from > n ? m_checked.from - n : 0;
    m_checked.until = m_checked.until > n ? m_checked.until - n : 0;
}

// Loops until more bytes are needed or a frame is refused; the returned count tells feed() what to
// keep.
std::size_t FrameDecoder::decode(std::string_view data, const BodySink &sink) {
    std::size_t i = 0;
    while (!m_refused) {
        const std::string_view rest = data.substr(i);
        switch (m_phase) {
        case Phase::body: {
            if (rest.size() < m_bodyLength)
                return i;
            const auto length = static_cast<std::size_t>(m_bodyLength);
            // The next header's state is set before the body is handed over.
            m_phase = Phase::header;
            m_scan = {};
            i += length;
            sink(rest.substr(0, length));
            break;
        }
        case Phase::header: {
            const Verdict verdict = scanHeader(rest);
            if (verdict == Verdict::needMore)
                return i;
            if (verdict == Verdict::valid) {
                // On refusal `i` stays at the header's start and nothing further is decoded, now
                // or in later feeds.
                if (m_scan.length > m_options.maxBodySize) {
                    m_refused = true;
                    if (onRefused)
                        onRefused("refused a message of " + std::to_string(m_scan.length) +
                                  " bytes (the limit is " + std::to_string(m_options.maxBodySize) + ")");
                    return i;
                }
                i += m_scan.pos;
                m_bodyLength = m_scan.length;
                // The checked span belonged to earlier failed blocks and is cleared once a block
                // is accepted.
                m_checked = {};
                m_phase = Phase::body;
                break;
            }
            // Keeps the other-header lines that followed the Content-Length line, so a scan that
            // restarts inside this block can skip them.
            if (m_scan.lineStart > m_scan.runStart)
                m_checked = {m_scan.runStart, m_scan.lineStart};
            m_phase = Phase::search;
            // Starting at 1 stops the search from finding the same failed header at offset 0
            // again.
            m_searchFrom = 1;
            break;
        }
        case Phase::search: {
            bool found = false;
            const std::size_t skipped = search(rest, found);
            skip(rest.substr(0, skipped));
            dropFront(skipped);
            i += skipped;
            if (!found)
                return i;
            m_phase = Phase::header;
            m_scan = {};
            break;
        }
        }
    }
    return i;
}

// Decodes straight from `chunk` when nothing is held back, and otherwise appends to the buffer and
// decodes from m_pos.
void FrameDecoder::feed(std::string_view chunk, const BodySink &sink) {
    if (m_refused)
        return;
    if (m_pos == m_buffer.size()) {
        // Nothing held back: decode straight from the chunk and keep only the unfinished tail.
        m_buffer.clear();
        m_pos = 0;
        const std::size_t used = decode(chunk, sink);
        // Only the unconsumed tail is copied, such as a partial header or an incomplete body.
        m_buffer.assign(chunk.substr(used));
    } else {
        if (m_phase == Phase::body)
            m_buffer.reserve(m_pos + static_cast<std::size_t>(m_bodyLength));
        m_buffer.append(chunk);
        m_pos += decode(std::string_view(m_buffer).substr(m_pos), sink);
    }
    if (m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
        // What a large message needed is given back rather than kept for the session's life.
        if (m_buffer.capacity() > kKeptCapacity)
            std::string().swap(m_buffer);
    } else if (m_pos > (64u << 10) && m_pos > m_buffer.size() / 2) {
        // Drops the consumed prefix only past 64 KiB and more than half the buffer, so each byte
        // is moved a bounded number of times; for example, m_pos at 100 KiB of a 150 KiB buffer is
        // erased.
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
}

} // namespace tw::jsonrpc
