// The document description sent with every completion request: the file, the caret and the
// indentation settings. Positions are zero-based lines and UTF-16 characters.
#pragma once

#include "accessibility/FileURL.h"
#include "accessibility/SourceEditor.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace tw::copilot {

struct Position {
    std::int64_t line = 0;
    std::int64_t character = 0;
    bool operator==(const Position &) const = default;
};

struct Range {
    Position start;
    Position end;
    bool operator==(const Range &) const = default;
};

void to_json(nlohmann::json &j, const Position &p);
void from_json(const nlohmann::json &j, Position &p);
void to_json(nlohmann::json &j, const Range &r);
void from_json(const nlohmann::json &j, Range &r);

struct CopilotDocument {
    struct TextDocument {
        std::string relativePath;
        std::string uri;
        std::int64_t version = 0;
        bool operator==(const TextDocument &) const = default;
    };
    struct Info {
        std::string uri;
        std::string relativePath;
        bool insertSpaces = true;
        std::int64_t tabSize = 4;
        std::int64_t indentSize = 4;
        Position position;
        std::int64_t version = 0;
        std::string languageId;
        bool operator==(const Info &) const = default;
    };

    TextDocument textDocument;
    Position position;
    Info doc;

    // The uri is the file's absolute string; the relative path is that with every occurrence of
    // the root's absolute string removed. The caret is the first selection's start line with its
    // end character (line 0, character 0 without a selection). `version` is the document's version
    // as the server was last sent it.
    static CopilotDocument make(const FileURL &file, const FileURL &root,
                                const ax::SourceEditor::Context &editor, std::int64_t version = 0);

    bool operator==(const CopilotDocument &) const = default;
};

void to_json(nlohmann::json &j, const CopilotDocument::TextDocument &d);
void from_json(const nlohmann::json &j, CopilotDocument::TextDocument &d);
void to_json(nlohmann::json &j, const CopilotDocument::Info &d);
void from_json(const nlohmann::json &j, CopilotDocument::Info &d);
void to_json(nlohmann::json &j, const CopilotDocument &d);
void from_json(const nlohmann::json &j, CopilotDocument &d);

} // namespace tw::copilot
