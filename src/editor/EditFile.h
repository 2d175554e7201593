// The extension run over a file in place (`tarnwick-editor run <command> --file F`): F is read
// carefully (a regular file only, never waiting on a FIFO, at most kMaxFileSize), the command edits
// it, and the edited text replaces F durably (see durable::write: whole or not at all, a symbolic
// link written through, what F had beyond its text kept). A file the user may not write is refused
// before the command runs, as the editor refuses it.
#pragma once

#include "editor/ExtensionHost.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace tw::editor {

// The largest file the command is run over.
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t(256) << 20;

struct FileEditFailure {
    // 1: the command failed or the file could not be written; 2: the file could not be read.
    int status = 1;
    std::string why;
};

struct FileEdit {
    // The selections the command left.
    std::vector<TextRange> selections;
    // The file was written but its folder could not be synced, or it was written in place: why;
    // else empty.
    std::string warning;
};

// Runs the command `identifier` over the text of `file` and writes the file back when the command
// changed it. Removes what a killed write left beside the file
// first. On any failure the file is as it was.
Result<FileEdit, FileEditFailure> editFile(const SourceEditorExtensionBase &extension,
                                           const std::string &identifier, const std::filesystem::path &file);

} // namespace tw::editor
