// Message framing of the language-server base protocol: a "Content-Length: <n>" header block ended
// by CR LF CR LF, then n bytes of JSON body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tw::jsonrpc {

// The framed form of one body: only the Content-Length header is written.
std::string encodeFrame(std::string_view body);

// Cuts an incoming byte stream into message bodies. What it decides depends on the bytes alone,
// never on where the reads split them.
//
// A header block is a run of lines, each ended by CR LF and holding a colon, closed by an empty
// line, and at most maxHeaderSize bytes long with that line. A line's name (before its first colon)
// and value (after it) are trimmed of blanks and tabs; exactly one line must be named
// "Content-Length", with a decimal value; other lines are read and ignored. A lone CR or LF makes the
// block invalid.
//
// Bytes that do not start a valid header block (for example what a login profile prints before the
// server starts) are skipped up to the next "Content-Length" field name (the name, blanks, a colon)
// and reported through onSkipped; the block is tried again from there. A header announcing a body
// above maxBodySize is refused: the decoder reports it once through onRefused and decodes nothing
// more (the stream cannot be trusted after that). Time and memory are linear in the bytes fed. One
// thread at a time.
class FrameDecoder {
public:
    struct Options {
        std::size_t maxBodySize = 64u << 20;
        std::size_t maxHeaderSize = 16u << 10;
    };
    using BodySink = std::function<void(std::string_view body)>;

    FrameDecoder() = default;
    explicit FrameDecoder(Options options) : m_options(options) {}

    // Called with the bytes skipped before a header (possibly in several pieces).
    std::function<void(std::string_view skipped)> onSkipped;
    // Called once with a description when a frame is refused.
    std::function<void(const std::string &reason)> onRefused;

    // Appends `chunk` and passes every body completed by it to `sink`, in order. The view is valid
    // only during the call.
    void feed(std::string_view chunk, const BodySink &sink);

    bool refused() const { return m_refused; }

private:
    // The room kept for the next message once everything fed is decoded.
    static constexpr std::size_t kKeptCapacity = 1u << 20;
    enum class Phase { header, search, body };
    enum class Verdict { valid, invalid, needMore };
    enum class LineState {
        start,       // at the start of a line
        name,        // in a name (matching "Content-Length" while `nameMatched` counts)
        nameBlanks,  // blanks after a full "Content-Length"
        other,       // in the value of another header
        valueBlanks, // blanks before a Content-Length value
        digits,      // in a Content-Length value
        valueTrail,  // blanks after a Content-Length value
        lineCR,      // after the CR that ends a header line
        endCR,       // after the CR of the closing empty line
    };

    // Progress of the header block starting at the first undecoded byte; offsets are relative to it.
    struct Scan {
        std::size_t pos = 0;
        LineState state = LineState::start;
        std::size_t nameMatched = 0;
        bool lengthLine = false; // the current line is the Content-Length header
        bool sawLength = false;
        std::uint64_t length = 0;
        std::size_t lineStart = 0;
        std::size_t runStart = 0; // start of the lines checked since the Content-Length line
    };
    // Lines in [from, until) were already read as other headers by an earlier, failed scan; a later
    // scan that reaches a line border inside the span continues at its end without reading them again.
    struct Checked {
        std::size_t from = 0;
        std::size_t until = 0;
    };

    // Decodes what it can from `data`; returns how many bytes it consumed.
    std::size_t decode(std::string_view data, const BodySink &sink);
    Verdict scanHeader(std::string_view data);
    // Looks for the next header in `data` (junk before it); returns how many bytes it consumed.
    std::size_t search(std::string_view data, bool &found);
    void skip(std::string_view bytes);
    void dropFront(std::size_t n);

    Options m_options;
    std::string m_buffer;
    std::size_t m_pos = 0; // start of undecoded bytes in m_buffer
    Phase m_phase = Phase::header;
    Scan m_scan;
    Checked m_checked;
    std::size_t m_searchFrom = 0; // where the search for the next header goes on
    std::size_t m_nameBlanks = 0; // a "Content-Length" at m_searchFrom, and blanks this far after it
    std::uint64_t m_bodyLength = 0;
    bool m_refused = false;
};

} // namespace tw::jsonrpc
