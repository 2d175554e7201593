#include "features/texttools/RegexMatch.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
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

    // The engine reads the UTF-8 text where it is: a UTF-16 copy of a text of megabytes would be
    // twice its size again, alive for the whole search. Its positions are then byte offsets, on
    // character boundaries, counted over into code units as the matches come in order.
    std::unique_ptr<UText, decltype(&utext_close)> input(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    if (U_FAILURE(status) || !input)
        return fail(failure(RegexError::engineError, status));
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(status));
    if (U_FAILURE(status) || !matcher)
        return fail(failure(RegexError::engineError, status));
    matcher->reset(input.get());
    matcher->setMatchCallback(&withinLimits, &limits, status);
    if (U_FAILURE(status))
        return fail(failure(RegexError::engineError, status));

    std::size_t byte = 0; // where `unit` is
    std::int64_t unit = 0;
    const auto units = [&](int64_t at) {
        const auto to = std::min(static_cast<std::size_t>(std::max<int64_t>(at, 0)), text.size());
        if (to < byte) { // not expected: the matches come in order
            byte = 0;
            unit = 0;
        }
        for (; byte < to; ++byte) {
            const auto b = static_cast<unsigned char>(text[byte]);
            if ((b & 0xC0) != 0x80)
                unit += b >= 0xF0 ? 2 : 1;
        }
        return static_cast<std::int32_t>(unit);
    };

    const auto stoppedEarly = [&] {
        return limits.stop.stop_requested() ? RegexFailure{RegexError::stopped, {}}
                                            : RegexFailure{RegexError::timedOut, {}};
    };
    Matches result;
    while (matcher->find(status) && U_SUCCESS(status)) {
        ++result.count;
        const int64_t startByte = matcher->start64(status);
        const int64_t endByte = matcher->end64(status);
        if (startByte < endByte) {
            const std::int32_t start = units(startByte);
            const std::int32_t end = units(endByte);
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
    result.spans.shrink_to_fit(); // kept as long as the text is shown
    return result;
}

} // namespace tw::regextester
