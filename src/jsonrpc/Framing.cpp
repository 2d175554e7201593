#include "jsonrpc/Framing.h"

#include <charconv>

namespace tw::jsonrpc {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kLengthHeader = "Content-Length:";

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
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

long long FrameDecoder::parseHeader(std::string_view block) {
    long long length = -1;
    while (true) {
        const auto eol = block.find("\r\n");
        const auto line = block.substr(0, eol);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return -1;
        if (trim(line.substr(0, colon)) == "Content-Length") {
            const auto value = trim(line.substr(colon + 1));
            long long n = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n < 0)
                return -1;
            length = n;
        }
        if (eol == std::string_view::npos)
            break;
        block.remove_prefix(eol + 2);
    }
    return length;
}

void FrameDecoder::skip(std::string_view bytes) {
    if (!bytes.empty() && onSkipped)
        onSkipped(bytes);
}

std::size_t FrameDecoder::decode(std::string_view data, const BodySink &sink) {
    std::size_t i = 0;
    while (!m_refused) {
        const std::string_view rest = data.substr(i);
        if (m_bodyLength >= 0) {
            const auto length = static_cast<std::size_t>(m_bodyLength);
            if (rest.size() < length)
                break;
            m_bodyLength = -1;
            i += length;
            sink(rest.substr(0, length));
            continue;
        }
        if (rest.empty())
            break;
        const auto end = rest.find(kHeaderEnd, m_scanned > 3 ? m_scanned - 3 : 0);
        bool junk = false;
        if (end == std::string_view::npos) {
            if (rest.size() <= m_options.maxHeaderSize) {
                m_scanned = rest.size();
                break;
            }
            junk = true;
        } else {
            const long long length = parseHeader(rest.substr(0, end));
            if (length < 0) {
                junk = true;
            } else if (static_cast<unsigned long long>(length) > m_options.maxBodySize) {
                m_refused = true;
                if (onRefused)
                    onRefused("refused a message of " + std::to_string(length) + " bytes (the limit is " +
                              std::to_string(m_options.maxBodySize) + ")");
                break;
            } else {
                i += end + kHeaderEnd.size();
                m_bodyLength = length;
                m_scanned = 0;
                continue;
            }
        }
        if (junk) {
            m_scanned = 0;
            const auto next = rest.find(kLengthHeader, 1);
            if (next != std::string_view::npos) {
                skip(rest.substr(0, next));
                i += next;
                continue;
            }
            // Keep a tail that may be the start of a header split across chunks.
            const std::size_t keep = std::min(rest.size(), kLengthHeader.size() - 1);
            skip(rest.substr(0, rest.size() - keep));
            i += rest.size() - keep;
            m_scanned = keep;
            break;
        }
    }
    return i;
}

void FrameDecoder::feed(std::string_view chunk, const BodySink &sink) {
    if (m_refused)
        return;
    if (m_pos == m_buffer.size()) {
        // Nothing held back: decode straight from the chunk and keep only the unfinished tail.
        m_buffer.clear();
        m_pos = 0;
        const std::size_t used = decode(chunk, sink);
        m_buffer.assign(chunk.substr(used));
    } else {
        if (m_bodyLength >= 0)
            m_buffer.reserve(m_pos + static_cast<std::size_t>(m_bodyLength));
        m_buffer.append(chunk);
        m_pos += decode(std::string_view(m_buffer).substr(m_pos), sink);
    }
    if (m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    } else if (m_pos > (64u << 10) && m_pos > m_buffer.size() / 2) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
}

} // namespace tw::jsonrpc
