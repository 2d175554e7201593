// The change a language server that takes edits ("textDocumentSync" change kind 2) is sent for one
// document: the range of the text it has that changed, in its positions (zero-based lines and
// UTF-16 characters), and the text that replaces it; worked out from the text the server was sent
// last and the editor's text now, both as they are held, so that it costs the blocks that differ.
#pragma once

#include "base/ChunkedText.h"
#include "copilot/CopilotDocument.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tw::copilot {

struct DocumentChange {
    Range range;      // in the text before the change
    std::string text; // UTF-8
    bool operator==(const DocumentChange &) const = default;
};

void to_json(nlohmann::json &j, const DocumentChange &c);

// The one change that turns `before` into `after`: the smallest range the two differ in (whole
// characters: never half of a surrogate pair), widened over a carriage return just before it and,
// where needed, a line feed just after it, so that it never starts or ends inside a CRLF, nor makes
// or parts one at its ends (a server moves a position inside a CRLF before it, and counts the line ends of
// the new text without the ones beside it). Lines end at "\n", "\r\n" and a lone "\r" for the server but at
// "\n" for the texts: so `before` must hold no lone "\r", and where `after` gets one (in or beside
// the new text) there is no such change: absent, and the server is sent the whole text.
// `before` and `after` equal give an empty range with no text.
std::optional<DocumentChange> documentChange(const ChunkedText &before, const ChunkedText &after);

// Whether `text` has a carriage return that is not followed by a line feed.
bool hasLoneCarriageReturn(const ChunkedText &text);
bool hasLoneCarriageReturn(std::string_view text);

} // namespace tw::copilot
