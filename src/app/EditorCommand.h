// An extension's command run over the stand-in editor's text as the editor runs one: on a copy of the
// buffer (its lines and selection), away from the window, the window taking back what the command
// made of it. Pure: any thread.
#pragma once

#include "base/ChunkedText.h"
#include "base/Result.h"
#include "editor/ExtensionHost.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tw::app {

struct EditorCommandOutcome {
    // The text as the command left it: the text given, its unchanged blocks shared, with what the
    // command changed in place (the text given itself when the command changed nothing).
    ChunkedText text;
    // The command's first selection, in UTF-16 offsets of `text`; none when it left none, or one
    // naming a line the text lacks.
    std::optional<std::pair<std::int64_t, std::int64_t>> selection;
};

// Runs the command defined under `identifier` over `text` with the selection [selectionStart,
// selectionEnd) (UTF-16 offsets). Fails with the command's error, or when it cannot be run.
Result<EditorCommandOutcome, std::string>
runEditorCommand(const editor::SourceEditorExtensionBase &extension, const std::string &identifier,
                 const ChunkedText &text, std::int64_t selectionStart, std::int64_t selectionEnd);

} // namespace tw::app
