#include "features/chat/LineSplitter.h"

#include <cstring>

namespace tw::chat {

bool LineSplitter::feed(std::string_view piece, const std::function<void(std::string_view)> &onLine) {
    if (m_overflowed)
        return false;
    std::size_t at = 0;
    if (m_afterCR && !piece.empty()) {
        m_afterCR = false;
        if (piece.front() == '\n')
            at = 1; // the rest of a "\r\n" split between pieces
    }
    // The next "\n" and "\r" at or after `at` (piece.size(): none), each searched again only once
    // passed, so that a piece is scanned once whichever of the two its lines end with.
    constexpr std::size_t unknown = std::string_view::npos;
    std::size_t nextLF = unknown, nextCR = unknown;
    const auto next = [&](char c, std::size_t &cached) {
        if (cached == unknown || cached < at) {
            const void *found = std::memchr(piece.data() + at, c, piece.size() - at);
            cached = found ? static_cast<std::size_t>(static_cast<const char *>(found) - piece.data())
                           : piece.size();
        }
        return cached;
    };
    while (at < piece.size()) {
        const std::size_t end = std::min(next('\n', nextLF), next('\r', nextCR));
        const std::string_view run = piece.substr(at, end - at);
        if (run.size() > m_maxLine - m_line.size()) {
            m_overflowed = true;
            m_line.clear();
            m_line.shrink_to_fit();
            return false;
        }
        if (end == piece.size()) {
            m_line.append(run);
            break;
        }
        // A line that lies whole in this piece is handed on without a copy.
        std::string_view line = run;
        if (!m_line.empty()) {
            m_line.append(run);
            line = m_line;
        }
        if (!line.empty())
            onLine(line);
        m_line.clear();
        at = end + 1;
        if (piece[end] == '\r') {
            if (at == piece.size())
                m_afterCR = true;
            else if (piece[at] == '\n')
                ++at;
        }
    }
    return true;
}

void LineSplitter::finish(const std::function<void(std::string_view)> &onLine) {
    if (!m_line.empty() && !m_overflowed)
        onLine(m_line);
    m_line.clear();
    m_afterCR = false;
}

} // namespace tw::chat
