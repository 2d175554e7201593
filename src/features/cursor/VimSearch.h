// The incremental search of the "/" and "?" lines: the matches of a case-insensitive pattern in the
// whole text around the one a search starts on, and stepping through them with wrap-around.
#pragma once

#include "base/Result.h"
#include "features/cursor/VimMatchWindow.h"
#include "features/cursor/VimRegex.h"
#include "features/cursor/VimText.h"

#include <cstdint>
#include <stop_token>
#include <string_view>

namespace tw::vim {

// The matches of `pattern` in the whole text, compiled case-insensitively: all counted, a window
// kept around the anchor's match. A search down starts on the first match starting at or after the
// caret (MatchAnchor::firstAtOrAfter), a search up on the last one starting at or before it
// (MatchAnchor::lastAtOrBefore); either on the first match when there is none.
Result<MatchWindow, RegexError> searchMatches(std::u16string_view text, std::u16string_view pattern,
                                              MatchAnchor anchor,
                                              std::int32_t timeLimit = VimRegex::kMatchTimeLimit,
                                              std::stop_token stop = {});

// The index after `selected` in the search's direction (`forward`) or against it, wrapping at
// both ends; a search upward counts its matches backward. `count` must not be 0.
std::int64_t searchStepIndex(std::int64_t selected, std::int64_t count, bool upward, bool forward);

} // namespace tw::vim
