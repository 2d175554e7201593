// Message framing of the language-server base protocol: a "Content-Length: <n>" header block ended
// by CR LF CR LF, then n bytes of JSON body.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tw::jsonrpc {

// The framed form of one body: only the Content-Length header is written.
std::string encodeFrame(std::string_view body);

// Cuts an incoming byte stream into message bodies, whatever the chunk borders.
//
// Bytes that do not start a valid header block (for example what a login profile prints before the
// server starts) are skipped up to the next "Content-Length:" and reported through onSkipped. A
// header announcing a body above maxBodySize is refused: the decoder reports it once through
// onRefused and decodes nothing more (the stream cannot be trusted after that). One thread at a time.
class FrameDecoder {
public:
    struct Options {
        std::size_t maxBodySize = 64u << 20;
        // A header block longer than this without its closing CR LF CR LF is treated as junk.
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
    // Bytes held back: a partial header or body.
    std::size_t buffered() const { return m_buffer.size() - m_pos; }

private:
    // Decodes what it can from `data`; returns how many bytes it consumed.
    std::size_t decode(std::string_view data, const BodySink &sink);
    // Parses a header block (without its closing CR LF CR LF); returns the length or -1.
    static long long parseHeader(std::string_view block);
    void skip(std::string_view bytes);

    Options m_options;
    std::string m_buffer;
    std::size_t m_pos = 0;       // start of undecoded bytes in m_buffer
    long long m_bodyLength = -1; // the current frame's body length once its header is read
    std::size_t m_scanned = 0;   // how far the header search got in the undecoded bytes
    bool m_refused = false;
};

} // namespace tw::jsonrpc
