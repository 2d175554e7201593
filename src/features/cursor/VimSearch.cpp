/*
 * Runs the incremental search over the whole text with a case-insensitive pattern, and steps the
 * selected match index around the matches with wrap-around.
 */
#include "features/cursor/VimSearch.h"

namespace tw::vim {

Result<MatchWindow, RegexError> searchMatches(std::u16string_view text, std::u16string_view pattern,
                                              MatchAnchor anchor, std::int32_t timeLimit,
                                              std::stop_token stop) {
    const auto regex = VimRegex::compile(pattern, true, timeLimit);
    if (!regex) {
        return fail(regex.error());
    }
    return findWindow(*regex, text, {0, static_cast<Offset>(text.size())}, anchor, kKeptMatches,
                      std::move(stop));
}

std::int64_t searchStepIndex(std::int64_t selected, std::int64_t count, bool upward, bool forward) {
    // Searching up and stepping forward, or down and stepping against it, both move back: from 0
    // of 3 matches this wraps to 2, while the other branch takes 2 of 3 to 0.
    if (upward == forward) { // one back
        return selected - 1 < 0 ? count - 1 : selected - 1;
    }
    return selected + 1 >= count ? 0 : selected + 1;
}

} // namespace tw::vim
