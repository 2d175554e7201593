// Text lines out of a body that arrives in pieces.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tw::chat {

// Splits a body that arrives in pieces into text lines: at "\n", "\r\n" or "\r", line ends not
// part of a line, empty lines skipped. A line longer than `maxLine` is not kept: feed() returns
// false from there on and nothing more is split.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLine = std::string::npos) : m_maxLine(maxLine) {}
    bool feed(std::string_view piece, const std::function<void(std::string_view line)> &onLine);
    // The last line, when the body did not end with a line end.
    void finish(const std::function<void(std::string_view line)> &onLine);
    bool overflowed() const { return m_overflowed; }

private:
    std::string m_line;
    std::size_t m_maxLine;
    bool m_afterCR = false;
    bool m_overflowed = false;
};

} // namespace tw::chat
