/*
 * Classifies one server-sent event line: a line without the "data: " prefix stays skipped, a
 * trimmed payload of "[DONE]" ends the stream, and anything else is decoded as a Piece, a failure
 * keeping its reason.
 */
#include "features/chat/EventLine.h"

#include <utility>

namespace tw::chat {

namespace {

constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kDone = "[DONE]";

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

} // namespace

EventLine readEventLine(std::string_view line) {
    EventLine out;
    if (line.substr(0, kDataPrefix.size()) != kDataPrefix)
        return out;
    // Everything after "data:", the blank included, trimmed.
    const std::string_view payload = trimmed(line.substr(kDataPrefix.size() - 1));
    if (payload == kDone) {
        out.kind = EventLine::Kind::done;
        return out;
    }
    auto piece = Piece::decode(payload);
    if (!piece) {
        out.kind = EventLine::Kind::undecodable;
        out.reason = piece.error();
        return out;
    }
    // A piece that decodes but has created 0, an empty id or no choices carries nothing usable, so
    // it is dropped instead of being reported as an error.
    if (piece->created == 0 || piece->id.empty() || piece->choices.empty()) {
        out.kind = EventLine::Kind::dropped;
        return out;
    }
    out.kind = EventLine::Kind::piece;
    out.piece = std::move(*piece);
    return out;
}

} // namespace tw::chat
