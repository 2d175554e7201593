#include "app/EditorCommand.h"

#include <algorithm>

namespace tw::app {

namespace {

// A UTF-16 offset as the buffer's position: its line and the user-perceived characters before it.
editor::TextPosition positionOf(const ChunkedText &text, std::int64_t offset) {
    offset = std::clamp<std::int64_t>(offset, 0, text.size());
    const std::int64_t line = text.lineOf(offset);
    const std::int64_t start = text.lineStart(line);
    return {line, editor::characterCount(text.utf8(start, offset))};
}

// A buffer position as a UTF-16 offset of `text`; none for a line it lacks. A column past its line's
// characters stands at the line's end.
std::optional<std::int64_t> offsetOf(const ChunkedText &text, const editor::TextPosition &p) {
    if (p.line < 0 || p.line >= text.lineCount() || p.column < 0)
        return std::nullopt;
    const std::int64_t start = text.lineStart(p.line);
    return start + editor::unitsOfCharacters(text.utf8(start, text.lineEnd(p.line)), p.column);
}

} // namespace

Result<EditorCommandOutcome, std::string>
runEditorCommand(const editor::SourceEditorExtensionBase &extension, const std::string &identifier,
                 const ChunkedText &text, std::int64_t selectionStart, std::int64_t selectionEnd) {
    editor::TextBuffer buffer = editor::TextBuffer::fromText(text.utf8());
    buffer.selections.push_back({positionOf(text, selectionStart), positionOf(text, selectionEnd)});
    if (auto ran = editor::invokeCommand(extension, identifier, buffer); !ran)
        return fail(ran.error().description);
    EditorCommandOutcome out{text, std::nullopt};
    const ChunkedText edited(buffer.text());
    // What changed goes into the text given, which keeps every block the command did not touch: the
    // window then takes it in as one edit of what differs.
    if (!(edited == text)) {
        const auto [prefix, suffix] = ChunkedText::commonEnds(text, edited);
        out.text.replace(prefix, text.size() - suffix, edited.slice(prefix, edited.size() - suffix));
    }
    if (!buffer.selections.empty()) {
        const auto lower = offsetOf(out.text, buffer.selections.front().start);
        const auto upper = offsetOf(out.text, buffer.selections.front().end);
        if (lower && upper)
            out.selection = std::pair{*lower, *upper};
    }
    return out;
}

} // namespace tw::app
