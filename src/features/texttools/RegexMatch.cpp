#include "features/texttools/RegexMatch.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>

namespace tw::regextester {

namespace {

using Clock = std::chrono::steady_clock;

// ICU calls this every few thousand steps of a match; returning false stops the search.
UBool beforeDeadline(const void *context, int32_t /*steps*/) {
    return Clock::now() < *static_cast<const Clock::time_point *>(context);
}

} // namespace

Result<Matches, RegexError> findMatches(std::string_view pattern, std::string_view text,
                                        std::chrono::milliseconds timeLimit) {
    const auto deadline = Clock::now() + timeLimit;
    const auto u16 = [](std::string_view s) {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    };
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(u16(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !compiled)
        return fail(RegexError::invalidPattern);

    const icu::UnicodeString input = u16(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status) || !matcher)
        return fail(RegexError::invalidPattern);
    matcher->setMatchCallback(&beforeDeadline, &deadline, status);

    Matches result;
    while (matcher->find(status) && U_SUCCESS(status)) {
        ++result.count;
        int32_t start = matcher->start(status);
        int32_t end = matcher->end(status);
        if (start < end) {
            // A boundary inside a surrogate pair widens to take in the whole character.
            if (start > 0 && U16_IS_TRAIL(input.charAt(start)) && U16_IS_LEAD(input.charAt(start - 1)))
                --start;
            if (end < input.length() && U16_IS_TRAIL(input.charAt(end)) && U16_IS_LEAD(input.charAt(end - 1)))
                ++end;
            result.spans.push_back({start, end - start});
        }
        // Many cheap matches never reach the engine's callback, so look at the clock here too.
        if ((result.count & 0xFFF) == 0 && Clock::now() >= deadline)
            return fail(RegexError::timedOut);
    }
    if (status == U_REGEX_STOPPED_BY_CALLER || status == U_REGEX_TIME_OUT)
        return fail(RegexError::timedOut);
    if (U_FAILURE(status))
        return fail(RegexError::invalidPattern);
    return result;
}

} // namespace tw::regextester
