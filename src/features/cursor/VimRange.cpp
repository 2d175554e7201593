/*
 * Parses the leading line address or range of a ":" command with two fixed ICU patterns and turns
 * the result into UTF-16 offsets. parse takes the first match of the range pattern, splits it into
 * addresses with the address pattern and evaluates each through lineOf. textRange later maps those
 * lines onto a line table of the same text. Both patterns are compiled once and shared by all
 * later calls.
 */
#include "features/cursor/VimRange.h"

#include <unicode/regex.h>

#include <charconv>
#include <vector>

namespace tw::vim {

namespace {

// The alternatives cover numbers, the one-character addresses, a mark, addresses delimited by "/"
// or "?", and the backslash forms; lineOf can evaluate only some of these.
constexpr std::u16string_view kAddressPattern =
    uR"(\d+|[.$%]|['].|[/].*?([/])?|[?].*?([?])?|[\\][/]|[\\][?]|[\\][&])";
// An optional address, then an optional "," or ";" with a second address, so the whole pattern
// also matches the empty text.
const std::u16string kRangePattern =
    u"(" + std::u16string(kAddressPattern) + u")?([,;](" + std::u16string(kAddressPattern) + u"))?";

using Compiled = Result<std::shared_ptr<const icu::RegexPattern>, std::string>;

Compiled compileFixed(std::u16string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    // The UnicodeString aliases the view read-only without copying; a failure becomes the error
    // message that parse passes on.
    std::shared_ptr<const icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString(false, pattern.data(), static_cast<int32_t>(pattern.size())), 0, where, status));
    if (U_FAILURE(status) || !compiled) {
        return fail(std::string("cannot compile the address pattern: ") + u_errorName(status));
    }
    return compiled;
}

// Every match of `pattern` in `text` (only the first when `firstOnly`).
Result<std::vector<std::u16string_view>, std::string> matchesOf(const Compiled &pattern,
                                                                std::u16string_view text, bool firstOnly) {
    // A pattern that failed to compile passes its error through unchanged.
    if (!pattern) {
        return fail(pattern.error());
    }
    const icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher((*pattern)->matcher(input, status));
    std::vector<std::u16string_view> found;
    // Checking the status first also covers a matcher that could not be created, since find is
    // then never called. Each view points into `text`, so the caller's text must outlive the
    // result.
    while (U_SUCCESS(status) && matcher->find(status)) {
        const auto start = static_cast<std::size_t>(matcher->start(status));
        found.push_back(text.substr(start, static_cast<std::size_t>(matcher->end(status)) - start));
        if (firstOnly) {
            break;
        }
    }
    if (U_FAILURE(status)) {
        return fail(std::string("cannot match the address pattern: ") + u_errorName(status));
    }
    return found;
}

// An address's line index, or none when the address cannot be evaluated.
std::optional<Offset> lineOf(std::u16string_view address, const VimRange::Context &context, Offset lastLine) {
    // "." is the selection start's line; "%", a mark or a delimited address falls through to the
    // digit check and gives none.
    if (address == u".") {
        return context.start.line;
    }
    if (address == u"$") {
        return lastLine;
    }
    std::string digits;
    for (const char16_t c : address) {
        if (c < u'0' || c > u'9') {
            return std::nullopt; // also digits of other scripts, which the pattern's \d admits
        }
        digits.push_back(static_cast<char>(c));
    }
    Offset value = 0;
    // A number beyond Offset's range makes from_chars report an error, so it gives none rather
    // than wrapping.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::u16string_view VimRange::pattern(bool range) {
    return range ? std::u16string_view(kRangePattern) : kAddressPattern;
}

Result<std::optional<VimRange>, std::string> VimRange::parse(std::u16string_view command,
                                                             const Context &context) {
    // Function-local statics: each pattern is compiled on the first call, and a compile failure is
    // kept and returned by every later call.
    static const Compiled rangePattern = compileFixed(kRangePattern);
    static const Compiled addressPattern = compileFixed(kAddressPattern);

    std::optional<LineTable> read;
    // Uses the caller's line table when given, else builds one from the content into `read`, which
    // lives until parse returns.
    const LineTable &lines = context.lines ? *context.lines : read.emplace(context.content);
    const Offset lastLine = lines.lineCount() - 1;
    // For three lines whose last has 5 units, the whole text runs from (0,0) to (2,5).
    const VimRange wholeText = range(line(0, 0), line(lastLine, lines.length(lastLine)));

    const auto first = matchesOf(rangePattern, command, true);
    if (!first) {
        return fail(first.error());
    }
    if (first->empty()) { // cannot happen: the range pattern matches the empty text
        return std::optional(range(line(context.start.line, context.start.character),
                                   line(context.end.line, context.end.character)));
    }
    const std::u16string_view matched = first->front();
    // No address at the start gives the selection's start position, column included.
    if (matched.empty()) {
        return std::optional(line(context.start.line, context.start.character));
    }
    if (matched == u".") {
        return std::optional(line(context.start.line, 0));
    }
    if (matched == u"%") {
        return std::optional(wholeText);
    }
    // Splits a match such as "3,7" into the addresses "3" and "7".
    const auto addresses = matchesOf(addressPattern, matched, false);
    if (!addresses) {
        return fail(addresses.error());
    }
    if (addresses->empty()) {
        return std::optional(range(line(context.start.line, context.start.character),
                                   line(context.end.line, context.end.character)));
    }
    // If an address cannot be evaluated, the command gets no range rather than an error.
    const auto x = lineOf((*addresses)[0], context, lastLine);
    if (!x) {
        return std::optional<VimRange>();
    }
    if (addresses->size() == 1) {
        return std::optional(line(*x, 0));
    }
    const std::u16string_view second = (*addresses)[1];
    // A "$" end reaches the end of the last line; any other end is the start of its line.
    if (second == u"$") {
        return std::optional(range(line(*x, 0), line(lastLine, lines.length(lastLine))));
    }
    const auto y = lineOf(second, context, lastLine);
    if (!y) {
        return std::optional<VimRange>();
    }
    return std::optional(*x < *y ? range(line(*x, 0), line(*y, 0)) : line(*x, 0));
}

std::optional<TextRange> VimRange::textRange(std::u16string_view text, const LineTable *known) const {
    std::optional<LineTable> read;
    // Lines from the caller let a text held elsewhere be measured without reading `text`.
    const LineTable &lines = known ? *known : read.emplace(text);
    const Offset count = lines.lineCount();
    // Known lines tell the length: the text itself may not be given (read as it is held).
    const Offset length = known ? known->textLength() : static_cast<Offset>(text.size());
    if (const auto *one = std::get_if<Line>(&value)) {
        if (one->line < 0 || one->line >= count) {
            return std::nullopt;
        }
        const Offset start = lines.start(one->line);
        return clamp({start + one->col, start + lines.length(one->line)}, length);
    }
    const auto &both = std::get<Range>(value);
    const auto *from = std::get_if<Line>(&both.start->value);
    const auto *to = std::get_if<Line>(&both.end->value);
    // Both ends must be plain lines; the end may be one past the last line but not before the
    // start line.
    if (!from || !to || from->line < 0 || from->line >= count || to->line < from->line || to->line > count) {
        return std::nullopt;
    }
    // An end one past the last line is the end of the text.
    const Offset upper = to->line == count ? length : lines.start(to->line) + to->col;
    return clamp({lines.start(from->line) + from->col, upper}, length);
}

} // namespace tw::vim
