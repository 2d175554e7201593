#include "accessibility/SourceEditor.h"

#include "accessibility/Accessibility.h"
#include "accessibility/Utf16.h"
#include "base/StringHelpers.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>

namespace tw::ax {

namespace {

// The position of a UTF-16 offset in UTF-8 text: lines before it, and code units since the last
// "\n". Counted on the UTF-8 itself and only up to the offset: a text of megabytes is neither
// converted nor walked past the selection.
SourceEditor::Position positionOf(std::string_view utf8, std::int64_t bound) {
    std::int64_t units = 0, lineStart = 0, lines = 0;
    for (std::size_t i = 0; i < utf8.size() && units < bound; ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if ((byte & 0xC0) == 0x80)
            continue; // inside a character
        if (byte == '\n') {
            ++lines;
            lineStart = units + 1;
        }
        units += byte >= 0xF0 ? 2 : 1; // four UTF-8 bytes are a surrogate pair
    }
    const std::int64_t end = std::clamp<std::int64_t>(bound, 0, units);
    return {static_cast<int>(lines), static_cast<int>(std::max<std::int64_t>(end - lineStart, 0))};
}

} // namespace

std::string SourceEditor::content() const {
    return m_element.value();
}

const SourceEditor::Context &SourceEditor::context() {
    if (!m_context) {
        const TextRange range = m_element.selectedTextRange().value_or(TextRange{});
        Context context;
        context.content = m_element.value();
        context.selects.push_back(
            {positionOf(context.content, range.lower), positionOf(context.content, range.upper)});
        m_context = std::move(context);
    }
    return *m_context;
}

std::vector<std::string> SourceEditor::lines() {
    return splitLines(context().content);
}

std::string SourceEditor::currentLine() {
    const auto &selects = context().selects;
    const int index = selects.empty() ? 0 : selects.front().start.line;
    // The line found where it lies, without dividing a text of megabytes into all of its lines.
    const std::string_view text = context().content;
    std::size_t start = 0;
    for (int line = 0; line < index; ++line) {
        const std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos)
            return "";
        start = feed + 1;
    }
    if (index < 0)
        return "";
    const std::size_t end = text.find('\n', start);
    return std::string(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

SourceEditor::CaretLine SourceEditor::caretLine() {
    const TextRange range = m_element.selectedTextRange().value_or(TextRange{});
    // The line of an index and that line's range.
    struct Line {
        std::int64_t number = 0;
        AXRange range;
    };
    auto lineAt = [this](std::int64_t index) -> std::optional<Line> {
        auto number = m_element.parameterizedAttribute<double>(kLineForIndex, AXValue(index));
        if (!number)
            return std::nullopt;
        auto lineRange = m_element.parameterizedAttribute<AXRange>(kRangeForLine, AXValue(*number));
        if (!lineRange || index < lineRange->location)
            return std::nullopt;
        return Line{static_cast<std::int64_t>(*number), *lineRange};
    };
    const auto start = lineAt(range.lower);
    const auto end = start && range.upper != range.lower ? lineAt(range.upper) : start;
    if (start && end) {
        if (auto text =
                m_element.parameterizedAttribute<std::string>(kStringForRange, AXValue(start->range))) {
            if (!text->empty() && text->back() == '\n')
                text->pop_back();
            auto at = [](const Line &line, std::int64_t index) {
                return Position{static_cast<int>(line.number), static_cast<int>(index - line.range.location)};
            };
            return {std::move(*text), {at(*start, range.lower), at(*end, range.upper)}};
        }
    }
    // An editor that does not tell its lines: from its whole text.
    CaretLine line;
    line.text = currentLine();
    if (!context().selects.empty())
        line.selection = context().selects.front();
    return line;
}

SourceEditor::CaretLine SourceEditor::caretLine(std::int64_t around) {
    const TextRange range = m_element.selectedTextRange().value_or(TextRange{});
    const auto stringFor = [this](std::int64_t from, std::int64_t to) {
        return m_element.parameterizedAttribute<std::string>(
            kStringForRange, AXValue(AXRange{from, std::max<std::int64_t>(to - from, 0)}));
    };
    const auto number = m_element.parameterizedAttribute<double>(kLineForIndex, AXValue(range.lower));
    const auto lineRange = number ? m_element.parameterizedAttribute<AXRange>(kRangeForLine, AXValue(*number))
                                  : Result<AXRange, AXError>(fail(number.error()));
    if (number && lineRange && range.lower >= lineRange->location) {
        // The line without its line feed, and the part of it around the selection, read in two
        // pieces that meet at the selection's start (never inside a pair): a cut inside a pair at
        // either end reads from the pair's start, and the caret's place is the first piece's length.
        std::int64_t lineEnd = lineRange->location + lineRange->length;
        if (lineRange->length > 0) {
            if (auto last = stringFor(lineEnd - 1, lineEnd); last && *last == "\n")
                --lineEnd;
        }
        const std::int64_t from = std::max(lineRange->location, range.lower - around);
        const std::int64_t to = std::min(lineEnd, std::max(range.upper, range.lower) + around);
        auto before = stringFor(from, range.lower);
        auto after = stringFor(range.lower, std::max(range.lower, to));
        if (before && after) {
            std::int64_t caret = 0;
            for (const char c : *before) {
                const auto byte = static_cast<unsigned char>(c);
                caret += (byte & 0xC0) == 0x80 ? 0 : byte >= 0xF0 ? 2 : 1;
            }
            const auto line = static_cast<int>(*number);
            const bool oneLine = range.upper <= lineEnd;
            const std::int64_t end =
                oneLine ? caret + (range.upper - range.lower) : caret + (to - range.lower);
            return {*before + *after,
                    {{line, static_cast<int>(caret)}, {oneLine ? line : line + 1, static_cast<int>(end)}}};
        }
    }
    // An editor that does not tell its lines: the whole line, cut here.
    CaretLine whole = caretLine();
    const std::u16string units = toUtf16(whole.text);
    const std::int64_t caret = whole.selection.start.character;
    std::int64_t from = std::clamp<std::int64_t>(caret - around, 0, static_cast<std::int64_t>(units.size()));
    std::int64_t to = std::clamp<std::int64_t>(caret + around, from, static_cast<std::int64_t>(units.size()));
    if (from > 0 && units[from] >= 0xDC00 && units[from] <= 0xDFFF)
        --from;
    // A pair cut at either end counts from its start, as the editor's own reads do.
    if (to < static_cast<std::int64_t>(units.size()) && to > from && units[to] >= 0xDC00 &&
        units[to] <= 0xDFFF)
        --to;
    whole.text = toUtf8(std::u16string_view(units).substr(from, to - from));
    whole.selection.start.character -= static_cast<int>(from);
    whole.selection.end.character -= static_cast<int>(from);
    return whole;
}

bool isDirectory(const FileURL &url) {
    std::error_code ec;
    return std::filesystem::is_directory(url.path(), ec);
}

bool hasSkippedExtension(const FileURL &url) {
    static const std::set<std::string> skipped{"cer",  "p12",  "crt", "zip", "7z",    "png",         "jpg",
                                               "jpeg", "webp", "pdf", "gif", "plist", "entitlements"};
    return skipped.contains(url.pathExtension());
}

} // namespace tw::ax
