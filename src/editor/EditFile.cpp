/*
 * Runs one extension command over a file's text and writes the result back only if the text
 * changed. Steps run in order: clear leftovers from a killed write, read with a size cap, check
 * that the real target is writable, build the buffer, run the command, compare texts, write
 * durably, and gather warnings and selections. Status 2 means only that the read failed.
 */
#include "editor/EditFile.h"

#include "support/CarefulRead.h"
#include "support/DurableWrite.h"
#include "support/FileError.h"

#include <fcntl.h>
#include <unistd.h>

namespace tw::editor {

namespace fs = std::filesystem;

Result<FileEdit, FileEditFailure> editFile(const SourceEditorExtensionBase &extension,
                                           const std::string &identifier, const fs::path &file) {
    // What a write killed half-way left beside the file is nobody's text.
    durable::removeLeftovers(file.parent_path());
    auto read = careful::read(file, {.maxSize = kMaxFileSize});
    if (!read)
        return fail(FileEditFailure{2, "cannot read " + read.error().text()});
    // A file the user may not write is refused as the editor refuses it, before the command runs
    // (it takes the accepted record).
    auto target = durable::realTarget(file);
    if (!target)
        return fail(FileEditFailure{1, "cannot write " + file.string() + ": " + target.error().text()});
    // AT_EACCESS checks with the effective IDs. The check runs before the command, because the
    // command consumes the accepted record even when the write could never succeed.
    if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0)
        return fail(FileEditFailure{1, errno == EACCES ? file.string() + " is read-only; not written"
                                                       : "cannot write " + fileError(file, errno)});
    TextBuffer buffer = TextBuffer::fromText(std::move(*read));
    // Both texts come from the buffer's own joining, so an untouched buffer always compares equal
    // and the file is never written.
    const std::string before = buffer.text();
    auto result = invokeCommand(extension, identifier, buffer);
    if (!result)
        return fail(FileEditFailure{1, result.error().description});
    FileEdit out;
    const std::string after = buffer.text();
    if (after != before) {
        auto written = durable::write(file, after, {.prefix = durable::kSavePrefix});
        if (!written)
            return fail(FileEditFailure{1, "cannot write " + file.string() + ": " + written.error().text()});
        if (!written->inPlace.empty())
            out.warning = "wrote " + file.string() + " in place: " + written->inPlace;
        // If the file was written in place and its folder sync also failed, the sync warning
        // replaces the in-place one.
        if (written->folderSyncError != 0)
            out.warning = "wrote " + file.string() +
                          ", but its folder could not be synced: " + errorText(written->folderSyncError);
    }
    // Selections are returned even when nothing was written.
    out.selections = std::move(buffer.selections);
    return out;
}

} // namespace tw::editor
