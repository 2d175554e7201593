#include "features/cursor/VimSearch.h"

namespace tw::vim {

Result<std::vector<ClosedRange>, RegexError>
searchMatches(std::u16string_view text, std::u16string_view pattern, std::int32_t timeLimit) {
    const auto regex = VimRegex::compile(pattern, true, timeLimit);
    if (!regex) {
        return fail(regex.error());
    }
    return regex->findAll(text, {0, static_cast<Offset>(text.size())});
}

std::int64_t searchStartIndex(const std::vector<ClosedRange> &matches, Offset caret, bool upward) {
    const auto count = static_cast<std::int64_t>(matches.size());
    if (!upward) {
        for (std::int64_t i = 0; i < count; ++i) {
            if (matches[static_cast<std::size_t>(i)].lower >= caret) {
                return i;
            }
        }
        return 0;
    }
    for (std::int64_t i = count - 1; i >= 0; --i) {
        if (matches[static_cast<std::size_t>(i)].lower <= caret) {
            return i;
        }
    }
    return 0;
}

std::int64_t searchStepIndex(std::int64_t selected, std::int64_t count, bool upward, bool forward) {
    if (upward == forward) { // one back
        return selected - 1 < 0 ? count - 1 : selected - 1;
    }
    return selected + 1 >= count ? 0 : selected + 1;
}

} // namespace tw::vim
