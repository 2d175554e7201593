// What the chat reads of the editor's selection: the text selected there, which a question sends
// along when the user asks.
#pragma once

#include "accessibility/AXTypes.h"

#include <optional>
#include <string>

namespace tw::chat {

// The editor's text and its selected range (UTF-16 code units), as one selection change reports
// them.
struct EditorSelection {
    std::string value;
    std::optional<ax::TextRange> range;
    // The selected text as the editor tells it itself ("AXSelectedText"), when it does: then
    // `value` is not read, so that a selection costs its own length, not the whole text's.
    std::optional<std::string> selected = std::nullopt;
};

// The selected part of the editor's text; none when the range is missing, empty or outside the text.
std::optional<std::string> selectedText(const EditorSelection &selection);

} // namespace tw::chat
