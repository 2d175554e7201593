// The incremental search of the "/" and "?" lines: all matches of a case-insensitive pattern in the
// whole text, the match a search starts on, and stepping through the matches with wrap-around.
#pragma once

#include "base/Result.h"
#include "features/cursor/VimRegex.h"
#include "features/cursor/VimText.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tw::vim {

// All matches of `pattern` in the whole text, compiled case-insensitively.
Result<std::vector<ClosedRange>, RegexError>
searchMatches(std::u16string_view text, std::u16string_view pattern,
              std::int32_t timeLimit = VimRegex::kMatchTimeLimit);

// The index a search starts on: searching down, the first match starting at or after the caret;
// searching up, the last match starting at or before it; 0 when there is none.
std::int64_t searchStartIndex(const std::vector<ClosedRange> &matches, Offset caret, bool upward);

// The index after `selected` in the search's direction (`forward`) or against it, wrapping at
// both ends; a search upward counts its matches backward. `count` must not be 0.
std::int64_t searchStepIndex(std::int64_t selected, std::int64_t count, bool upward, bool forward);

} // namespace tw::vim
