// The matches a preview or a search holds: every match of the pattern is counted, but only a window
// of them around the one the user is on is kept, so what they take stays small whatever the
// pattern (one that matches the empty text matches between every two characters).
#pragma once

#include "base/Result.h"
#include "features/cursor/VimRegex.h"
#include "features/cursor/VimText.h"

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tw::vim {

// How many matches a window keeps at most.
inline constexpr std::size_t kKeptMatches = 1000;

// The match a window is laid around.
struct MatchAnchor {
    enum class Kind { firstAtOrAfter, lastAtOrBefore, index };
    Kind kind = Kind::index;
    std::int64_t value = 0;

    // A search down from `offset`: the first match starting at or after it, else the first match.
    static MatchAnchor firstAtOrAfter(Offset offset) { return {Kind::firstAtOrAfter, offset}; }
    // A search up from `offset`: the last match starting at or before it, else the first match.
    static MatchAnchor lastAtOrBefore(Offset offset) { return {Kind::lastAtOrBefore, offset}; }
    // Match number `index` (counted from 0), else the first match.
    static MatchAnchor at(std::int64_t index) { return {Kind::index, index}; }
};

struct MatchWindow {
    // Matches number `first` to `first + matches.size() - 1` of all, in text order, each as
    // (start, start + length).
    std::vector<ClosedRange> matches;
    std::int64_t first = 0;
    // The number of all matches.
    std::int64_t count = 0;
    // The number of the anchor's match; 0 when there is no match.
    std::int64_t anchor = 0;

    bool holds(std::int64_t index) const {
        return index >= first && index - first < static_cast<std::int64_t>(matches.size());
    }
    // Match number `index`; the window must hold it.
    ClosedRange at(std::int64_t index) const { return matches[static_cast<std::size_t>(index - first)]; }
    bool operator==(const MatchWindow &) const = default;
};

// The matches of `regex` inside `range` of `text`: all counted, at most `keep` (at least 2) kept
// around the anchor's match, about half of them before it when there are that many. Fails as the
// engine does (RegexError); a stopped search gives Kind::stopped.
Result<MatchWindow, RegexError> findWindow(const VimRegex &regex, std::u16string_view text, TextRange range,
                                           MatchAnchor anchor, std::size_t keep = kKeptMatches,
                                           std::stop_token stop = {});

// The same over a text as it is held (see VimRegex::forEachMatch).
Result<MatchWindow, RegexError> findWindow(const VimRegex &regex, const ChunkedText &text, TextRange range,
                                           MatchAnchor anchor, std::size_t keep = kKeptMatches,
                                           std::stop_token stop = {});

} // namespace tw::vim
