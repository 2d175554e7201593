// Where words begin and end in one line of text, as Qt's plain-text editor takes them: a word is a
// run of letters (anything not a blank nor a separator) or a run of separators (punctuation and
// symbols: `foo(bar` is three words), and the blanks after a word go with it for Control+Right.
// Nothing here needs Qt: a line's characters are read through LineChars. Apart from the text view so
// that the rules are tested as tables of cases, without a widget.
//
// Offsets are UTF-16 code units; a line is [start, end), its break not part of it.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace tw::ui::words {

// Punctuation and symbols that make words of their own, as Qt's editors take them: a run of them is
// a word, and a word of letters ends where one begins.
bool isSeparator(char16_t c);
// A blank, as Qt takes one (QChar::isSpace): tab to carriage return, space, U+0085, and the
// Unicode space, line and paragraph separators.
bool isBlank(char16_t c);

// One line's characters, read at any offset in [start, end).
class LineChars {
public:
    LineChars(std::int64_t start, std::int64_t end) : m_start(start), m_end(end) {}
    virtual ~LineChars() = default;
    std::int64_t start() const { return m_start; }
    std::int64_t end() const { return m_end; }
    virtual char16_t at(std::int64_t offset) const = 0;
    bool blank(std::int64_t offset) const { return isBlank(at(offset)); }
    bool separator(std::int64_t offset) const { return isSeparator(at(offset)); }

private:
    std::int64_t m_start, m_end;
};

// Control+Right inside the line: past the word at `offset` (before end) and the blanks after it.
std::int64_t nextWord(const LineChars &line, std::int64_t offset);
// Control+Left inside the line: back over blanks, then to the start of the word before them
// (`offset` after start).
std::int64_t previousWord(const LineChars &line, std::int64_t offset);
// The start of the word `offset` is in or at; none at the line's end after a blank or a separator.
std::optional<std::int64_t> startOfWord(const LineChars &line, std::int64_t offset);
// The end of the word that starts at or holds `offset`; none at the line's end.
std::optional<std::int64_t> endOfWord(const LineChars &line, std::int64_t offset);
// The word a double click at `offset` selects; none on an empty line.
std::optional<std::pair<std::int64_t, std::int64_t>> wordAt(const LineChars &line, std::int64_t offset);

} // namespace tw::ui::words
