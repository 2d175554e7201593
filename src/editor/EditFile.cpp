#include "editor/EditFile.h"

#include "support/DurableWrite.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace tw::editor {

namespace fs = std::filesystem;

Result<FileEdit, FileEditFailure> editFile(const SourceEditorExtensionBase &extension,
                                           const std::string &identifier, const fs::path &file) {
    // What a write killed half-way left beside the file is nobody's text.
    durable::removeLeftovers(file.parent_path());
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fail(FileEditFailure{2, "cannot read " + file.string()});
    TextBuffer buffer = TextBuffer::fromText(std::string(std::istreambuf_iterator<char>(in), {}));
    if (in.bad())
        return fail(FileEditFailure{2, "cannot read " + file.string()});
    in.close();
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
        if (written->folderSyncError != 0)
            out.warning = "wrote " + file.string() +
                          ", but its folder could not be synced: " + std::strerror(written->folderSyncError);
    }
    out.selections = std::move(buffer.selections);
    return out;
}

} // namespace tw::editor
