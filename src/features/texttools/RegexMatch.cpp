#include "features/texttools/RegexMatch.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>

namespace tw::regextester {

namespace {

using Clock = std::chrono::steady_clock;

struct Limits {
    Clock::time_point deadline;
    std::stop_token stop;
    bool reached() const { return stop.stop_requested() || Clock::now() >= deadline; }
};

// ICU calls this every few thousand steps of a match; returning false stops the search.
UBool withinLimits(const void *context, int32_t /*steps*/) {
    return !static_cast<const Limits *>(context)->reached();
}

RegexFailure failure(RegexError kind, UErrorCode status) {
    return {kind, u_errorName(status)};
}

} // namespace

std::string describe(const RegexFailure &failure) {
    switch (failure.kind) {
    case RegexError::invalidPattern:
        return "The pattern is not valid: " + failure.detail;
    case RegexError::timedOut:
        return "The search took too long and was stopped";
    case RegexError::engineError:
        return "The search stopped with an error: " + failure.detail;
    case RegexError::stopped:
        return "The search was stopped";
    }
    return failure.detail;
}

Result<Matches, RegexFailure> findMatches(std::string_view pattern, std::string_view text,
                                          std::chrono::milliseconds timeLimit, std::stop_token stop) {
    const Limits limits{Clock::now() + timeLimit, std::move(stop)};
    const auto u16 = [](std::string_view s) {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    };
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(u16(pattern), 0, parseError, status));
    if (U_FAILURE(status) || !compiled)
        return fail(failure(RegexError::invalidPattern, status));

    const icu::UnicodeString input = u16(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status) || !matcher)
        return fail(failure(RegexError::engineError, status));
    matcher->setMatchCallback(&withinLimits, &limits, status);

    const auto stoppedEarly = [&] {
        return limits.stop.stop_requested() ? RegexFailure{RegexError::stopped, {}}
                                            : RegexFailure{RegexError::timedOut, {}};
    };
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
        // Many cheap matches never reach the engine's callback, so look at the limits here too.
        if ((result.count & 0xFFF) == 0 && limits.reached())
            return fail(stoppedEarly());
    }
    if (status == U_REGEX_STOPPED_BY_CALLER || status == U_REGEX_TIME_OUT)
        return fail(stoppedEarly());
    // Any other error ends the search part way: what was found so far is not the answer.
    if (U_FAILURE(status))
        return fail(failure(RegexError::engineError, status));
    return result;
}

} // namespace tw::regextester
