#include "features/cursor/VimRegex.h"

#include <unicode/regex.h>
#include <unicode/utypes.h>

namespace tw::vim {

namespace {

icu::UnicodeString alias(std::u16string_view text) {
    return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}

RegexError timedOut() {
    return {RegexError::Kind::timedOut, "the pattern took too long on this text and was stopped"};
}

// A matcher over `input` limited to `range`, with the time limit set; null on failure.
std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern &pattern,
                                              const icu::UnicodeString &input, TextRange range,
                                              std::int32_t timeLimit) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    matcher->region(range.lower, range.upper, status);
    // "^" and "$" match at the range's ends, and nothing outside the range is looked at.
    matcher->useAnchoringBounds(true);
    matcher->useTransparentBounds(false);
    matcher->setTimeLimit(timeLimit, status);
    return U_SUCCESS(status) ? std::move(matcher) : nullptr;
}

} // namespace

ReplacementTemplate::ReplacementTemplate(std::u16string_view text, std::int32_t groupCount) {
    // How many digits after "$" are read: enough for the largest group number.
    const std::int64_t ranges = static_cast<std::int64_t>(groupCount) + 1;
    std::size_t digits = 1;
    for (std::int64_t magnitude = 10; magnitude < ranges && digits < 20; magnitude *= 10) {
        ++digits;
    }
    auto literal = [this](char16_t c) {
        if (m_parts.empty() || m_parts.back().group >= 0) {
            m_parts.push_back({});
        }
        m_parts.back().literal.push_back(c);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == u'\\') {
            if (i + 1 < text.size()) {
                literal(text[i + 1]);
            }
            i += 2;
        } else if (c == u'$') {
            std::size_t end = i + 1;
            std::int64_t number = 0;
            while (end < text.size() && end < i + 1 + digits && text[end] >= u'0' && text[end] <= u'9') {
                number = number * 10 + (text[end] - u'0');
                ++end;
            }
            if (end == i + 1) {
                literal(c);
            } else if (number < ranges) {
                m_parts.push_back({{}, static_cast<std::int32_t>(number)});
            }
            i = end;
        } else {
            literal(c);
            ++i;
        }
    }
}

Result<VimRegex, RegexError> VimRegex::compile(std::u16string_view pattern, bool ignoreCase,
                                               std::int32_t timeLimit) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::shared_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(alias(pattern), ignoreCase ? UREGEX_CASE_INSENSITIVE : 0, where, status));
    if (U_FAILURE(status) || !compiled) {
        return fail(RegexError{RegexError::Kind::invalidPattern, std::string("invalid pattern (") +
                                                                     u_errorName(status) + " at offset " +
                                                                     std::to_string(where.offset) + ")"});
    }
    VimRegex regex;
    regex.m_pattern = std::move(compiled);
    regex.m_timeLimit = timeLimit;
    return regex;
}

std::int32_t VimRegex::groupCount() const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(status));
    return U_SUCCESS(status) ? matcher->groupCount() : 0;
}

Result<std::vector<ClosedRange>, RegexError> VimRegex::findAll(std::u16string_view text,
                                                               TextRange range) const {
    const auto input = alias(text);
    auto matcher = matcherFor(*m_pattern, input, clamp(range, static_cast<Offset>(text.size())), m_timeLimit);
    if (!matcher) {
        return fail(RegexError{RegexError::Kind::invalidPattern, "cannot search with this pattern"});
    }
    std::vector<ClosedRange> matches;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status)) {
        const Offset start = matcher->start(status);
        matches.push_back({start, static_cast<Offset>(matcher->end(status))});
    }
    if (status == U_REGEX_TIME_OUT) {
        return fail(timedOut());
    }
    return matches;
}

Result<std::optional<std::u16string>, RegexError> VimRegex::replace(std::u16string_view text, TextRange range,
                                                                    std::u16string_view replacement,
                                                                    bool global) const {
    const auto input = alias(text);
    auto matcher = matcherFor(*m_pattern, input, clamp(range, static_cast<Offset>(text.size())), m_timeLimit);
    if (!matcher) {
        return fail(RegexError{RegexError::Kind::invalidPattern, "cannot search with this pattern"});
    }
    UErrorCode status = U_ZERO_ERROR;
    std::u16string out;
    bool changed = false;
    std::size_t copied = 0; // text before this offset is in `out`
    auto copyUpTo = [&](std::size_t offset) {
        out.append(text.substr(copied, offset - copied));
        copied = offset;
    };
    if (!global) {
        if (!matcher->find(status)) {
            if (status == U_REGEX_TIME_OUT) {
                return fail(timedOut());
            }
            return std::optional<std::u16string>();
        }
        const auto start = static_cast<std::size_t>(matcher->start(status));
        const auto end = static_cast<std::size_t>(matcher->end(status));
        if (text.substr(start, end - start) == replacement) {
            return std::optional<std::u16string>();
        }
        out.reserve(text.size() - (end - start) + replacement.size());
        copyUpTo(start);
        out.append(replacement);
        copied = end;
        copyUpTo(text.size());
        return std::optional<std::u16string>(std::move(out));
    }

    const ReplacementTemplate expansion(replacement, matcher->groupCount());
    out.reserve(text.size());
    auto groupText = [&](std::int32_t group) -> std::u16string_view {
        UErrorCode groupStatus = U_ZERO_ERROR;
        const int32_t start = matcher->start(group, groupStatus);
        const int32_t end = matcher->end(group, groupStatus);
        if (U_FAILURE(groupStatus) || start < 0) {
            return {};
        }
        return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    };
    while (matcher->find(status)) {
        const auto start = static_cast<std::size_t>(matcher->start(status));
        const auto end = static_cast<std::size_t>(matcher->end(status));
        copyUpTo(start);
        const std::size_t before = out.size();
        expansion.expand(out, groupText);
        copied = end;
        if (!changed) {
            changed = std::u16string_view(out).substr(before) != text.substr(start, end - start);
        }
    }
    if (status == U_REGEX_TIME_OUT) {
        return fail(timedOut());
    }
    if (!changed) {
        return std::optional<std::u16string>();
    }
    copyUpTo(text.size());
    return std::optional<std::u16string>(std::move(out));
}

} // namespace tw::vim
