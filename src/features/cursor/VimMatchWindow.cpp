/*
 * Counts every match of a pattern in a text range while keeping only a bounded window of them
 * around one chosen match, for a UTF-16 view and a chunked text alike through one template. A
 * single pass keeps a short tail of matches until the anchor is known, then fills the rest after
 * it. When the anchor falls outside what was kept, a second pass takes the first matches again.
 */
#include "features/cursor/VimMatchWindow.h"

#include <algorithm>
#include <deque>
#include <optional>

namespace tw::vim {

namespace {

template <class Text>
Result<MatchWindow, RegexError> findWindowIn(const VimRegex &regex, const Text &text, TextRange range,
                                             MatchAnchor anchor, std::size_t keep, std::stop_token stop) {
    // At least two, so `before` is at least one and the lastAtOrBefore case can always step back
    // to a kept match; keep 4 gives before 2.
    keep = std::max<std::size_t>(keep, 2);
    const std::size_t before = keep / 2;
    MatchWindow window;
    std::deque<ClosedRange> kept;
    std::optional<std::int64_t> anchored;
    const auto passed = regex.forEachMatch(
        text, range,
        [&](ClosedRange match) {
            // Every match is counted even after the window is full, because the callback never
            // stops the search, so `count` ends as the total.
            const std::int64_t index = window.count++;
            if (!anchored) {
                switch (anchor.kind) {
                case MatchAnchor::Kind::firstAtOrAfter:
                    if (match.lower >= anchor.value) {
                        anchored = index;
                    }
                    break;
                case MatchAnchor::Kind::lastAtOrBefore:
                    // Known only at the first match past the offset: the one before it (kept).
                    if (match.lower > anchor.value) {
                        anchored = index == 0 ? 0 : index - 1;
                    }
                    break;
                case MatchAnchor::Kind::index:
                    if (index == anchor.value) {
                        anchored = index;
                    }
                    break;
                }
            }
            // Until anchored, only the last `before` matches stay and `first` tracks the number of
            // the oldest. With keep 4 over matches 0 to 9 anchored at 5: after match 4 the deque
            // holds 3 and 4 with first 3; matches 5 and 6 are then added and later ones only
            // counted, giving the window 3 to 6.
            if (!anchored) {
                kept.push_back(match);
                if (kept.size() > before) {
                    kept.pop_front();
                    ++window.first;
                }
            } else if (kept.size() < keep) {
                kept.push_back(match);
            }
            return true;
        },
        stop);
    // An engine failure or a stop discards the partial window.
    if (!passed) {
        return fail(passed.error());
    }
    if (!anchored) {
        // Searching up, every match starts at or before the offset: the last one. Otherwise the
        // search wraps round to the first match.
        anchored =
            anchor.kind == MatchAnchor::Kind::lastAtOrBefore && window.count > 0 ? window.count - 1 : 0;
    }
    window.anchor = *anchored;
    window.matches.assign(kept.begin(), kept.end());
    // Happens when the fallback anchor 0 was chosen but the first pass kept only later matches, as
    // with no match at or after the offset or an index past the count.
    if (window.count > 0 && !window.holds(window.anchor)) {
        // The window went past the first match: take it again from the start.
        window.matches.clear();
        window.first = 0;
        const auto again = regex.forEachMatch(
            text, range,
            [&](ClosedRange match) {
                window.matches.push_back(match);
                // Returning false once `keep` matches are held ends the second pass early; `count`
                // keeps the total from the first pass.
                return window.matches.size() < keep;
            },
            stop);
        if (!again) {
            return fail(again.error());
        }
    }
    return window;
}

} // namespace

Result<MatchWindow, RegexError> findWindow(const VimRegex &regex, std::u16string_view text, TextRange range,
                                           MatchAnchor anchor, std::size_t keep, std::stop_token stop) {
    return findWindowIn(regex, text, range, anchor, keep, std::move(stop));
}

Result<MatchWindow, RegexError> findWindow(const VimRegex &regex, const ChunkedText &text, TextRange range,
                                           MatchAnchor anchor, std::size_t keep, std::stop_token stop) {
    return findWindowIn(regex, text, range, anchor, keep, std::move(stop));
}

} // namespace tw::vim
