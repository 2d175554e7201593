// The command line's regular expressions: ICU patterns over UTF-16 text with anchoring, opaque
// region bounds (a match never looks outside its range), a match time limit on every user pattern,
// cancellation, and the replacement template rules the editor's users know ("$1" inserts group 1,
// "\" quotes).
#pragma once

#include "base/Result.h"
#include "features/cursor/VimText.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace tw::vim {

struct RegexError {
    // invalidPattern: the pattern does not compile. timedOut: the match ran out of time. stopped:
    // the caller asked it to stop. failed: any other error of the engine (its backtracking stack
    // ran out, for one); it is never taken for the end of the matches.
    enum class Kind { invalidPattern, timedOut, stopped, failed };
    Kind kind = Kind::invalidPattern;
    std::string message;
    // Whether a search or preview ends with this error in place of its matches (shown to the
    // user): the engine ran out of time or failed. A pattern that does not compile (typing on may
    // complete it) or a search stopped for a newer one leaves the earlier result standing.
    bool replacesMatches() const { return kind == Kind::timedOut || kind == Kind::failed; }
    bool operator==(const RegexError &) const = default;
};

// A replacement template, parsed once and expanded for each match. "$" followed by digits inserts
// that capture group: as many digits are read as the count of groups plus one has, a group that
// does not exist or did not take part inserts nothing, and a "$" without a digit stays as it is.
// A backslash inserts the character after it literally; a backslash at the very end is dropped.
class ReplacementTemplate {
public:
    ReplacementTemplate(std::u16string_view text, std::int32_t groupCount);

    // Appends the expansion to `out`. `group(n)` gives the text of group n (0 is the whole match)
    // for 0 <= n <= groupCount, empty when it did not take part.
    template <class GroupText> void expand(std::u16string &out, GroupText &&group) const {
        for (const auto &part : m_parts) {
            if (part.group < 0) {
                out.append(part.literal);
            } else {
                out.append(group(part.group));
            }
        }
    }

private:
    struct Part {
        std::u16string literal;
        std::int32_t group = -1; // -1: the literal text
    };
    std::vector<Part> m_parts;
};

class VimRegex {
public:
    // Steps of ICU's match engine one whole operation (a search or a substitution over a range)
    // may take; about two seconds of backtracking on a current machine. Long legitimate scans of
    // multi-megabyte texts stay far below it.
    static constexpr std::int32_t kMatchTimeLimit = 10000;

    // Compiles a user pattern, case-insensitively when asked. Fails with invalidPattern and the
    // engine's reason. Thread-safe to use from several threads once compiled.
    static Result<VimRegex, RegexError> compile(std::u16string_view pattern, bool ignoreCase,
                                                std::int32_t timeLimit = kMatchTimeLimit);

    // Calls `found` with every match inside `range` (clamped to the text), in text order, as
    // (start, start + length) in offsets of the whole text, until it returns false. An empty match
    // is followed by a search one character further on. Fails with timedOut at the time limit,
    // stopped soon after `stop` is requested and failed on any other engine error; the matches
    // passed on before then are not all there are.
    Result<void, RegexError> forEachMatch(std::u16string_view text, TextRange range,
                                          const std::function<bool(ClosedRange)> &found,
                                          std::stop_token stop = {}) const;

    // The text with matches inside `range` (clamped) replaced: with `global` every match, by the
    // expanded template; otherwise only the first one, by `replacement` taken literally. None when
    // there is no match or the text would come out unchanged. Fails as forEachMatch does, and then
    // nothing is replaced.
    Result<std::optional<std::u16string>, RegexError> replace(std::u16string_view text, TextRange range,
                                                              std::u16string_view replacement, bool global,
                                                              std::stop_token stop = {}) const;

    // The same over a text as it is held: a pattern that is plain text is found in the UTF-8 of its
    // blocks, any other on the text converted once.
    Result<void, RegexError> forEachMatch(const ChunkedText &text, TextRange range,
                                          const std::function<bool(ClosedRange)> &found,
                                          std::stop_token stop = {}) const;

    // The same over a text as it is held: a pattern that is plain text is found in the UTF-8 of its
    // blocks and the new text written a block at a time, never converted whole; any other pattern
    // runs on the text converted once.
    Result<std::optional<ChunkedText>, RegexError> replace(const ChunkedText &text, TextRange range,
                                                           std::u16string_view replacement, bool global,
                                                           std::stop_token stop = {}) const;

private:
    // The matches of a pattern that is plain text, without the engine: the same leftmost,
    // non-overlapping occurrences inside `range`, found as a string search.
    Result<void, RegexError> forEachLiteral(std::u16string_view text, TextRange range,
                                            const std::function<bool(ClosedRange)> &found,
                                            const std::stop_token &stop) const;
    Result<std::optional<std::u16string>, RegexError>
    replaceLiteral(std::u16string_view text, TextRange range, std::u16string_view replacement, bool global,
                   const std::stop_token &stop) const;

    // The literal pattern in UTF-8, when it is plain text that has a UTF-8 form (no lone surrogate).
    std::optional<std::string> utf8Literal() const;

    std::shared_ptr<const icu::RegexPattern> m_pattern;
    // The pattern when it has no operator, no quoting and no case folding: each match is exactly it.
    std::optional<std::u16string> m_literal;
    std::int32_t m_timeLimit = kMatchTimeLimit;
};

} // namespace tw::vim
