/*
 * Converts the completion request's document description to and from JSON, and builds it from a
 * file, its root and the editor's state. Each writer emits every field under its protocol name,
 * and each reader takes them back by name through the `fields` helpers. make() works out the
 * relative path and the caret once, then copies them into both the top-level part and the `doc`
 * part, with the same version in both.
 */
#include "copilot/CopilotDocument.h"

#include "copilot/JsonFields.h"
#include "copilot/LanguageId.h"

namespace tw::copilot {

using nlohmann::json;

void to_json(json &j, const Position &p) {
    j = {{"line", p.line}, {"character", p.character}};
}
void from_json(const json &j, Position &p) {
    p.line = fields::integer(j, "line");
    p.character = fields::integer(j, "character");
}

void to_json(json &j, const Range &r) {
    j = {{"start", r.start}, {"end", r.end}};
}
void from_json(const json &j, Range &r) {
    fields::at(j, "start").get_to(r.start);
    fields::at(j, "end").get_to(r.end);
}

void to_json(json &j, const CopilotDocument::TextDocument &d) {
    j = {{"relativePath", d.relativePath}, {"uri", d.uri}, {"version", d.version}};
}
void from_json(const json &j, CopilotDocument::TextDocument &d) {
    d.relativePath = fields::string(j, "relativePath");
    d.uri = fields::string(j, "uri");
    d.version = fields::integer(j, "version");
}

void to_json(json &j, const CopilotDocument::Info &d) {
    j = {{"uri", d.uri},         {"relativePath", d.relativePath}, {"insertSpaces", d.insertSpaces},
         {"tabSize", d.tabSize}, {"indentSize", d.indentSize},     {"position", d.position},
         {"version", d.version}, {"languageId", d.languageId}};
}
void from_json(const json &j, CopilotDocument::Info &d) {
    d.uri = fields::string(j, "uri");
    d.relativePath = fields::string(j, "relativePath");
    d.insertSpaces = fields::boolean(j, "insertSpaces");
    d.tabSize = fields::integer(j, "tabSize");
    d.indentSize = fields::integer(j, "indentSize");
    fields::at(j, "position").get_to(d.position);
    d.version = fields::integer(j, "version");
    d.languageId = fields::string(j, "languageId");
}

void to_json(json &j, const CopilotDocument &d) {
    j = {{"textDocument", d.textDocument}, {"position", d.position}, {"doc", d.doc}};
}
void from_json(const json &j, CopilotDocument &d) {
    fields::at(j, "textDocument").get_to(d.textDocument);
    fields::at(j, "position").get_to(d.position);
    fields::at(j, "doc").get_to(d.doc);
}

CopilotDocument CopilotDocument::make(const FileURL &file, const FileURL &root,
                                      const ax::SourceEditor::Context &editor, std::int64_t version) {
    const std::string fileString = file.absoluteString();
    const std::string rootString = root.absoluteString();
    const std::string_view fileURI = fileString, rootURI = rootString;
    // One pass over the original text, so no new occurrence forms where two pieces meet.
    std::string relative;
    for (std::size_t from = 0;;) {
        // An empty root is never searched for, since it would match at `from` every time and the
        // loop would not advance; the URI is then kept whole.
        const auto at = rootURI.empty() ? std::string_view::npos : fileURI.find(rootURI, from);
        // With no further match the length is npos, so substr takes the rest of the URI.
        relative += fileURI.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (at == std::string_view::npos)
            break;
        // Searching resumes after the removed root, so overlapping occurrences are not matched
        // twice.
        from = at + rootURI.size();
    }
    Position position;
    if (!editor.selects.empty()) {
        position.line = editor.selects.front().start.line;
        position.character = editor.selects.front().end.character;
    }
    CopilotDocument d;
    d.textDocument = {relative, std::string(fileURI), version};
    d.position = position;
    d.doc.uri = std::string(fileURI);
    d.doc.relativePath = relative;
    // The server wants spaces as the positive flag, so the editor's tab setting is inverted.
    d.doc.insertSpaces = !editor.usesTabsForIndent;
    d.doc.tabSize = editor.tabWidth;
    d.doc.indentSize = editor.indentWidth;
    d.doc.position = position;
    d.doc.version = version;
    // The language comes from the file itself, not from the editor context.
    d.doc.languageId = std::string(languageId(file));
    return d;
}

} // namespace tw::copilot
