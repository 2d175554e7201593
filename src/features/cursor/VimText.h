// UTF-16 text helpers of the command line: offset ranges, line tables and conversions. Every offset
// and length here counts UTF-16 code units; lines are divided at "\n" and counted from 0.
#pragma once

#include "accessibility/AXTypes.h"
#include "accessibility/Utf16.h"
#include "base/ChunkedText.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::vim {

using Offset = std::int64_t;

// A half-open range of offsets, lower..<upper.
using TextRange = ax::TextRange;

// A closed range of offsets, lower...upper; a match is held as (start, start + length).
struct ClosedRange {
    Offset lower = 0;
    Offset upper = 0;
    bool operator==(const ClosedRange &) const = default;
};

// A line and a column within it.
struct TextPosition {
    Offset line = 0;
    Offset character = 0;
    bool operator==(const TextPosition &) const = default;
};

// Where each line of a text starts. An empty text has one empty line; a text ending in "\n" has an
// empty last line.
class LineTable {
public:
    explicit LineTable(std::u16string_view text);
    // The lines of a text as it is held, read from its blocks' counts without converting it.
    explicit LineTable(const ChunkedText &text);
    // The text's length.
    Offset textLength() const { return m_textLength; }
    Offset lineCount() const { return static_cast<Offset>(m_starts.size()); }
    // Start offset of line `line` (0 <= line < lineCount()).
    Offset start(Offset line) const { return m_starts[static_cast<std::size_t>(line)]; }
    // Length of line `line` without its line break.
    Offset length(Offset line) const;
    // The line holding `offset` (clamped to the text) and the column within it.
    TextPosition position(Offset offset) const;

private:
    std::vector<Offset> m_starts;
    Offset m_textLength = 0;
};

// Where `unit` first appears in `text` at or after `from`; npos when it does not.
std::size_t findUnit(std::u16string_view text, char16_t unit, std::size_t from = 0);
// Where `needle` (not empty) first appears in `text` at or after `from`; npos when it does not.
std::size_t findText(std::u16string_view text, std::u16string_view needle, std::size_t from = 0);

// `range` brought within a text of `length` code units (lower <= upper).
TextRange clamp(TextRange range, Offset length);

// Conversions at the edges (the program's text is UTF-8).
using ax::toUtf16;
using ax::toUtf8;

} // namespace tw::vim
