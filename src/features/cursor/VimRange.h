// Line addresses of the ":" command line: the address and range patterns, their evaluation against
// the editor's text and selection, and the conversion to UTF-16 offsets. Line numbers count from 0.
#pragma once

#include "base/Result.h"
#include "features/cursor/VimText.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tw::vim {

struct VimRange {
    struct Line {
        Offset line = 0;
        Offset col = 0;
        bool operator==(const Line &) const = default;
    };
    struct Range {
        std::shared_ptr<const VimRange> start;
        std::shared_ptr<const VimRange> end;
        bool operator==(const Range &other) const { return *start == *other.start && *end == *other.end; }
    };
    // What the range is measured against: the editor's text and its selection's bounds.
    struct Context {
        std::u16string_view content;
        TextPosition start;
        TextPosition end;
        // The content's lines when the caller has them already (a text runs to megabytes); read
        // from the content otherwise.
        const LineTable *lines = nullptr;
    };

    std::variant<Line, Range> value;

    static VimRange line(Offset line, Offset col) { return {Line{line, col}}; }
    static VimRange range(VimRange start, VimRange end) {
        return {Range{std::make_shared<const VimRange>(std::move(start)),
                      std::make_shared<const VimRange>(std::move(end))}};
    }
    bool operator==(const VimRange &) const = default;

    // The address pattern (false) or the range pattern (true), as the parser compiles them.
    static std::u16string_view pattern(bool range);

    // Reads the range at the start of a command text. No range (none) when an address cannot be
    // evaluated: only line numbers, "." (the selection's line) and "$" (the last line) can, besides
    // the whole-text "%"; marks, pattern addresses and the backslash forms cannot, and a number too
    // large for 64 bits cannot either. Fails only when a fixed pattern does not compile.
    static Result<std::optional<VimRange>, std::string> parse(std::u16string_view command,
                                                              const Context &context);

    // The offsets the range covers in `text`: a line runs from its column to the end of the line
    // (its break excluded); a range from its start to its end position. None when a line lies
    // outside the text (a range's end may be one past the last line, meaning the end of the text);
    // the result always lies within the text. `lines`, when given, are the text's lines (and then
    // `text` itself is not read).
    std::optional<TextRange> textRange(std::u16string_view text, const LineTable *lines = nullptr) const;
};

} // namespace tw::vim
