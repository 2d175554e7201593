// One line of a streamed answer's server-sent events, read into what it gives.
#pragma once

#include "features/chat/Piece.h"

#include <string>
#include <string_view>

namespace tw::chat {

// What one line of an answer gives.
struct EventLine {
    enum class Kind { skipped, done, piece, dropped, undecodable };
    Kind kind = Kind::skipped;
    Piece piece;        // for `piece`
    std::string reason; // for `undecodable`
};
// Lines that do not begin with "data: " are skipped, "[DONE]" is `done`, a piece without
// `created`, `id` or choices is `dropped`.
EventLine readEventLine(std::string_view line);

} // namespace tw::chat
