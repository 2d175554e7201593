#include "features/cursor/VimRegex.h"

#include <algorithm>

#include <unicode/regex.h>
#include <unicode/utypes.h>

namespace tw::vim {

namespace {

icu::UnicodeString alias(std::u16string_view text) {
    return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}

// What an engine status other than success means to the user.
RegexError engineError(UErrorCode status) {
    switch (status) {
    case U_REGEX_TIME_OUT:
        return {RegexError::Kind::timedOut, "the pattern took too long on this text and was stopped"};
    case U_REGEX_STOPPED_BY_CALLER:
        return {RegexError::Kind::stopped, "the search was cancelled"};
    default:
        return {RegexError::Kind::failed,
                std::string("the pattern could not be matched on this text (") + u_errorName(status) + ")"};
    }
}

// Both callbacks of the engine answer whether to go on.
UBool goOn(const void *stop, int32_t) {
    return !static_cast<const std::stop_token *>(stop)->stop_requested();
}
UBool goOnFinding(const void *stop, int64_t) {
    return !static_cast<const std::stop_token *>(stop)->stop_requested();
}

// A matcher over `input` limited to `range`, with the time limit set and, when `stop` can be
// requested, checked while matching (`stop` must outlive the matcher); null on failure.
std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern &pattern,
                                              const icu::UnicodeString &input, TextRange range,
                                              std::int32_t timeLimit, const std::stop_token &stop) {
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
    if (stop.stop_possible()) {
        // The match callback runs while one match backtracks, the progress callback while a find
        // moves along the text: a newer keystroke stops either promptly.
        matcher->setMatchCallback(goOn, &stop, status);
        matcher->setFindProgressCallback(goOnFinding, &stop, status);
    }
    return U_SUCCESS(status) ? std::move(matcher) : nullptr;
}

RegexError noMatcher() {
    return {RegexError::Kind::invalidPattern, "cannot search with this pattern"};
}

// Whether every character of `pattern` stands for itself in the engine's syntax (no operator, no
// quoting, no surrogate that could match half a pair), so that its matches are its occurrences.
bool isLiteral(std::u16string_view pattern) {
    constexpr std::u16string_view kSyntax = u"\\^$.|?*+()[]{}#";
    for (const char16_t c : pattern) {
        if (kSyntax.find(c) != std::u16string_view::npos || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
    }
    return !pattern.empty();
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
    if (!ignoreCase && isLiteral(pattern)) {
        regex.m_literal.emplace(pattern);
    }
    return regex;
}

Result<void, RegexError> VimRegex::forEachLiteral(std::u16string_view text, TextRange range,
                                                  const std::function<bool(ClosedRange)> &found,
                                                  const std::stop_token &stop) const {
    const auto bounds = clamp(range, static_cast<Offset>(text.size()));
    const std::u16string_view inside = text.substr(0, static_cast<std::size_t>(bounds.upper));
    const std::u16string_view literal = *m_literal;
    for (auto at = findText(inside, literal, static_cast<std::size_t>(bounds.lower));
         at != std::u16string_view::npos; at = findText(inside, literal, at + literal.size())) {
        if (stop.stop_requested()) {
            return fail(engineError(U_REGEX_STOPPED_BY_CALLER));
        }
        if (!found({static_cast<Offset>(at), static_cast<Offset>(at + literal.size())})) {
            return {};
        }
    }
    return {};
}

Result<std::optional<std::u16string>, RegexError>
VimRegex::replaceLiteral(std::u16string_view text, TextRange range, std::u16string_view replacement,
                         bool global, const std::stop_token &stop) const {
    const auto bounds = clamp(range, static_cast<Offset>(text.size()));
    const std::u16string_view inside = text.substr(0, static_cast<std::size_t>(bounds.upper));
    const std::u16string_view literal = *m_literal;
    const auto first = findText(inside, literal, static_cast<std::size_t>(bounds.lower));
    if (first == std::u16string_view::npos) {
        return std::optional<std::u16string>();
    }
    // Every match is the pattern itself, so every match gets the same text.
    std::u16string with;
    if (global) {
        ReplacementTemplate(replacement, 0).expand(with, [&](std::int32_t) { return literal; });
    } else {
        with = replacement;
    }
    if (with == literal) {
        return std::optional<std::u16string>();
    }
    std::u16string out;
    if (global && literal.size() == 1) {
        // One unit for another, or for any text, in one pass over the text.
        const char16_t unit = literal.front();
        if (with.size() == 1) {
            out.assign(text);
            const char16_t by = with.front();
            char16_t *data = out.data();
            for (std::size_t i = first; i < inside.size(); ++i) {
                data[i] = data[i] == unit ? by : data[i];
            }
            return std::optional<std::u16string>(std::move(out));
        }
        const auto count = static_cast<std::size_t>(
            std::count(inside.begin() + static_cast<std::ptrdiff_t>(first), inside.end(), unit));
        out.resize(text.size() - count + count * with.size());
        char16_t *to = std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(first), out.data());
        for (std::size_t i = first; i < inside.size(); ++i) {
            if (text[i] == unit) {
                to = std::copy(with.begin(), with.end(), to);
            } else {
                *to++ = text[i];
            }
        }
        std::copy(text.begin() + static_cast<std::ptrdiff_t>(inside.size()), text.end(), to);
        return std::optional<std::u16string>(std::move(out));
    }
    auto next = [&](std::size_t at) {
        return global ? findText(inside, literal, at + literal.size()) : std::u16string_view::npos;
    };
    // Texts run to megabytes with a match on every line: the output is sized once and written
    // through a pointer rather than grown a piece at a time.
    std::size_t count = 0;
    for (auto at = first; at != std::u16string_view::npos; at = next(at)) {
        ++count;
    }
    if (stop.stop_requested()) {
        return fail(engineError(U_REGEX_STOPPED_BY_CALLER));
    }
    if (with.size() == literal.size()) {
        out.assign(text);
        for (auto at = first; at != std::u16string_view::npos; at = next(at)) {
            std::copy(with.begin(), with.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        }
    } else {
        out.resize(text.size() - count * literal.size() + count * with.size());
        char16_t *to = out.data();
        std::size_t copied = 0;
        for (auto at = first; at != std::u16string_view::npos; at = next(at)) {
            to = std::copy(text.begin() + static_cast<std::ptrdiff_t>(copied),
                           text.begin() + static_cast<std::ptrdiff_t>(at), to);
            to = std::copy(with.begin(), with.end(), to);
            copied = at + literal.size();
        }
        std::copy(text.begin() + static_cast<std::ptrdiff_t>(copied), text.end(), to);
    }
    return std::optional<std::u16string>(std::move(out));
}

Result<void, RegexError> VimRegex::forEachMatch(std::u16string_view text, TextRange range,
                                                const std::function<bool(ClosedRange)> &found,
                                                std::stop_token stop) const {
    if (m_literal) {
        return forEachLiteral(text, range, found, stop);
    }
    const auto input = alias(text);
    auto matcher =
        matcherFor(*m_pattern, input, clamp(range, static_cast<Offset>(text.size())), m_timeLimit, stop);
    if (!matcher) {
        return fail(noMatcher());
    }
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status)) {
        const Offset start = matcher->start(status);
        if (!found({start, static_cast<Offset>(matcher->end(status))})) {
            return {};
        }
    }
    // find() gives false both at the end of the text and on an error: only the status tells.
    if (U_FAILURE(status)) {
        return fail(engineError(status));
    }
    return {};
}

Result<std::optional<std::u16string>, RegexError> VimRegex::replace(std::u16string_view text, TextRange range,
                                                                    std::u16string_view replacement,
                                                                    bool global, std::stop_token stop) const {
    if (m_literal) {
        return replaceLiteral(text, range, replacement, global, stop);
    }
    const auto input = alias(text);
    auto matcher =
        matcherFor(*m_pattern, input, clamp(range, static_cast<Offset>(text.size())), m_timeLimit, stop);
    if (!matcher) {
        return fail(noMatcher());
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
            if (U_FAILURE(status)) {
                return fail(engineError(status));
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
    // A substitution cut short by an error would leave later matches silently unchanged.
    if (U_FAILURE(status)) {
        return fail(engineError(status));
    }
    if (!changed) {
        return std::optional<std::u16string>();
    }
    copyUpTo(text.size());
    return std::optional<std::u16string>(std::move(out));
}

namespace {

// `range` clamped to the text, its start moved off the second half of a surrogate pair: no plain
// pattern (it has no lone surrogate) matches from there, as none does in UTF-16, while the blocks
// are read from a character's start.
TextRange characterBounds(const ChunkedText &text, TextRange range) {
    auto bounds = clamp(range, text.size());
    if (bounds.lower < bounds.upper && text.splitsPair(bounds.lower)) {
        ++bounds.lower;
    }
    return bounds;
}

} // namespace

std::optional<std::string> VimRegex::utf8Literal() const {
    if (!m_literal || std::any_of(m_literal->begin(), m_literal->end(),
                                  [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; })) {
        return std::nullopt;
    }
    return toUtf8(*m_literal);
}

Result<void, RegexError> VimRegex::forEachMatch(const ChunkedText &text, TextRange range,
                                                const std::function<bool(ClosedRange)> &found,
                                                std::stop_token stop) const {
    const auto needle = utf8Literal();
    if (!needle) {
        return forEachMatch(text.utf16(), range, found, std::move(stop));
    }
    // UTF-16 units of UTF-8 bytes: one a character, two for one of four bytes (a surrogate pair).
    const auto unitsOf = [](std::string_view bytes) {
        Offset units = 0;
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            units += (byte & 0xC0) == 0x80 ? 0 : byte >= 0xF0 ? 2 : 1;
        }
        return units;
    };
    const Offset length = static_cast<Offset>(m_literal->size());
    const auto bounds = characterBounds(text, range);
    // The bytes not yet searched through, a block at a time (a match may run across two blocks);
    // `at` is the offset of the first of them.
    std::string pending;
    Offset at = bounds.lower;
    bool ended = false, stopped = false;
    auto scan = [&](bool last) {
        std::size_t from = 0, counted = 0;
        while (!ended) {
            const std::size_t hit = std::string_view(pending).find(*needle, from);
            if (hit == std::string_view::npos) {
                break;
            }
            at += unitsOf(std::string_view(pending).substr(counted, hit - counted));
            counted = hit;
            ended = !found({at, at + length});
            from = hit + needle->size();
        }
        const std::size_t keep = last || ended ? 0 : std::min(pending.size() - from, needle->size() - 1);
        const std::size_t drop = pending.size() - keep;
        at += unitsOf(std::string_view(pending).substr(counted, drop - counted));
        pending.erase(0, drop);
    };
    text.forEachPiece(bounds.lower, bounds.upper, [&](std::string_view piece) {
        if (ended || stopped || (stop.stop_possible() && (stopped = stop.stop_requested()))) {
            return;
        }
        pending.append(piece);
        scan(false);
    });
    if (stopped) {
        return fail(engineError(U_REGEX_STOPPED_BY_CALLER));
    }
    scan(true);
    return {};
}

Result<std::optional<ChunkedText>, RegexError> VimRegex::replace(const ChunkedText &text, TextRange range,
                                                                 std::u16string_view replacement, bool global,
                                                                 std::stop_token stop) const {
    const auto utf8 = utf8Literal();
    if (!utf8) {
        auto replaced = replace(text.utf16(), range, replacement, global, std::move(stop));
        if (!replaced) {
            return fail(replaced.error());
        }
        if (!*replaced) {
            return std::optional<ChunkedText>();
        }
        return std::optional(ChunkedText::fromUtf16(**replaced));
    }
    const std::u16string_view literal = *m_literal;
    // Every match is the pattern itself, so every match gets the same text.
    std::u16string with16;
    if (global) {
        ReplacementTemplate(replacement, 0).expand(with16, [&](std::int32_t) { return literal; });
    } else {
        with16 = replacement;
    }
    if (with16 == literal) {
        return std::optional<ChunkedText>();
    }
    const std::string &needle = *utf8, with = toUtf8(with16);
    const auto bounds = characterBounds(text, range);
    ChunkedText::Builder out;
    text.forEachPiece(0, bounds.lower, [&](std::string_view piece) { out.append(piece); });
    // The bytes of the range not yet written, a block at a time: a match may run across two blocks,
    // so up to the needle's length less one is held back until the next block comes.
    std::string pending;
    std::size_t count = 0;
    bool done = false; // the one match of a substitution that is not global is made
    auto scan = [&](bool last) {
        std::size_t written = 0;
        while (!done) {
            const std::size_t at = std::string_view(pending).find(needle, written);
            if (at == std::string_view::npos) {
                break;
            }
            out.append(std::string_view(pending).substr(written, at - written));
            out.append(with);
            written = at + needle.size();
            ++count;
            done = !global;
        }
        const std::size_t keep = last || done ? 0 : std::min(pending.size() - written, needle.size() - 1);
        out.append(std::string_view(pending).substr(written, pending.size() - written - keep));
        pending.erase(0, pending.size() - keep);
    };
    bool stopped = false;
    text.forEachPiece(bounds.lower, bounds.upper, [&](std::string_view piece) {
        if (stopped || (stop.stop_possible() && (stopped = stop.stop_requested()))) {
            return;
        }
        pending.append(piece);
        scan(false);
    });
    if (stopped) {
        return fail(engineError(U_REGEX_STOPPED_BY_CALLER));
    }
    scan(true);
    if (count == 0) {
        return std::optional<ChunkedText>();
    }
    text.forEachPiece(bounds.upper, text.size(), [&](std::string_view piece) { out.append(piece); });
    return std::optional(out.finish());
}

} // namespace tw::vim
