// The extension's one command, "Accept Suggestion": takes the completion the application accepted
// from the shared application-group record and writes it into the editor's buffer.
#pragma once

#include "editor/ExtensionHost.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {
class AppGroupClient;
}

namespace tw::editor {

// The accepted-completion record as the application writes it (JSON; every key required).
struct Completion {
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

    std::string displayText;
    std::int64_t docVersion = 0;
    Position position;
    Range range;
    std::string text;
    std::string uuid;

    // Fails, with a description, on anything but a JSON object holding all six keys with their
    // types (unknown keys are skipped).
    static Result<Completion, std::string> decode(std::string_view json);
    std::string encode() const;
    bool operator==(const Completion &) const = default;
};

// The commands of this module name themselves with the menu title they show.
class SourceEditorCommandProtocol {
public:
    virtual ~SourceEditorCommandProtocol() = default;
    virtual std::string name() const = 0;
};

class AcceptSuggestionCommand : public SourceEditorCommand, public SourceEditorCommandProtocol {
public:
    // Keys of the shared application group this command reads.
    enum class Key { acceptCompletion };

    // Reads the records from `group`, which outlives the command.
    explicit AcceptSuggestionCommand(AppGroupClient &group) : m_group(group) {}

    std::string name() const override { return m_name; }
    std::string className() const override;

    // Reads and removes the record (always, before looking at it), then edits the buffer. No record
    // finishes without error and without touching the buffer; a record that cannot be decoded or
    // used is logged and reported, the buffer untouched. A record whose removal fails is not applied
    // (reported, the buffer untouched): a record is applied at most once.
    void perform(CommandInvocation &invocation, const CompletionHandler &completionHandler) override;

    // The edit on its own: the record's start line is replaced by the text's lines, and the one
    // selection becomes a caret on the end line plus the inserted lines less one, after the last
    // inserted line. A start line outside the buffer, or a caret line outside the edited buffer,
    // leaves the buffer as it is and fails.
    static Result<void, CommandError> accept(TextBuffer &buffer, const Completion &completion);

private:
    AppGroupClient &m_group;
    std::string m_name = "Accept Suggestion";
};

// "completion.accept.data"
std::string_view rawValue(AcceptSuggestionCommand::Key key);

} // namespace tw::editor
