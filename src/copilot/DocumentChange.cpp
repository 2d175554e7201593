#include "copilot/DocumentChange.h"

#include <nlohmann/json.hpp>

namespace tw::copilot {

void to_json(nlohmann::json &j, const DocumentChange &c) {
    j = {{"range", c.range}, {"text", c.text}};
}

namespace {

// The code unit at `offset` when it is a carriage return or a line feed, else 0.
char lineEndAt(const ChunkedText &text, std::int64_t offset) {
    if (offset < 0 || offset >= text.size())
        return 0;
    char found = 0;
    text.forEachPiece(offset, offset + 1, [&](std::string_view bytes) {
        if (bytes.size() == 1 && (bytes[0] == '\r' || bytes[0] == '\n'))
            found = bytes[0];
    });
    return found;
}

Position positionIn(const ChunkedText &text, std::int64_t offset) {
    const std::int64_t line = text.lineOf(offset);
    return {line, offset - text.lineStart(line)};
}

} // namespace

std::optional<DocumentChange> documentChange(const ChunkedText &before, const ChunkedText &after) {
    const auto [prefix, suffix] = ChunkedText::commonEnds(before, after);
    std::int64_t start = prefix, oldEnd = before.size() - suffix, newEnd = after.size() - suffix;
    // What lies outside [start, oldEnd) is the same in both texts, so a character read beside the
    // range in `before` is there in `after` too.
    if (start == oldEnd && start == newEnd)
        return DocumentChange{{positionIn(before, start), positionIn(before, start)}, {}};
    if (lineEndAt(before, start - 1) == '\r')
        --start;
    // Past the line feed after the range where the range would end inside a CRLF or its new text
    // would end with the carriage return that makes one.
    if (lineEndAt(before, oldEnd) == '\n' &&
        (lineEndAt(before, oldEnd - 1) == '\r' || (newEnd > start && lineEndAt(after, newEnd - 1) == '\r')))
        ++oldEnd, ++newEnd;
    DocumentChange change{{positionIn(before, start), positionIn(before, oldEnd)}, after.utf8(start, newEnd)};
    // A carriage return the change leaves without its line feed ends a line for the server only.
    for (std::size_t at = change.text.find('\r'); at != std::string::npos;
         at = change.text.find('\r', at + 1)) {
        const char next = at + 1 < change.text.size() ? change.text[at + 1] : lineEndAt(after, newEnd);
        if (next != '\n')
            return std::nullopt;
    }
    return change;
}

bool hasLoneCarriageReturn(std::string_view text) {
    for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1))
        if (at + 1 >= text.size() || text[at + 1] != '\n')
            return true;
    return false;
}

bool hasLoneCarriageReturn(const ChunkedText &text) {
    bool found = false, pending = false; // pending: the last piece ended with a carriage return
    text.forEachPiece(0, text.size(), [&](std::string_view bytes) {
        if (found || bytes.empty())
            return;
        if (pending && bytes[0] != '\n')
            found = true;
        pending = bytes.back() == '\r';
        found = found || hasLoneCarriageReturn(bytes.substr(0, bytes.size() - (pending ? 1 : 0)));
    });
    return found || pending;
}

} // namespace tw::copilot
