// Finding every match of a pattern in a text, for the regular-expression tester. ICU's engine and
// syntax; positions in UTF-16 code units.
#pragma once

#include "base/Result.h"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tw::regextester {

// A highlighted stretch of the text, in UTF-16 code units.
struct Span {
    std::int32_t start = 0;
    std::int32_t length = 0;
    bool operator==(const Span &) const = default;
};

struct Matches {
    std::int64_t count = 0;  // every match, empty ones included
    std::vector<Span> spans; // the non-empty matches, widened to whole code points
    bool operator==(const Matches &) const = default;
};

enum class RegexError {
    invalidPattern, // the pattern does not compile
    timedOut,       // the search ran past its time limit and was stopped
    engineError,    // the engine stopped the search with an error of its own (its stack, ...)
    stopped,        // the caller asked to stop
};

struct RegexFailure {
    RegexError kind = RegexError::invalidPattern;
    std::string detail; // ICU's name of the error, such as "U_REGEX_STACK_OVERFLOW"
    bool operator==(const RegexFailure &) const = default;
};

// A sentence for the user, such as "The search stopped with an error: U_REGEX_STACK_OVERFLOW".
std::string describe(const RegexFailure &failure);

// How long one search may take before it is stopped, so that no pattern can hold the caller.
inline constexpr std::chrono::milliseconds kMatchTimeLimit{250};

// Compiles `pattern` (UTF-8) with no options and finds all matches in `text` (UTF-8). A search
// that does not run to its end is a failure, never a shorter list. Any thread.
Result<Matches, RegexFailure> findMatches(std::string_view pattern, std::string_view text,
                                          std::chrono::milliseconds timeLimit = kMatchTimeLimit,
                                          std::stop_token stop = {});

} // namespace tw::regextester
