// Our small stand-in for the editor's extension framework: the buffer an editor command edits
// (its lines and selections), the invocation handed to a command with its completion handler, the
// command definitions an extension offers, and the host that runs a command by its identifier.
#pragma once

#include "base/Result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::editor {

// A place in the buffer: zero-based line and column (columns count user-perceived characters).
struct TextPosition {
    std::int64_t line = 0;
    std::int64_t column = 0;
    bool operator==(const TextPosition &) const = default;
};

struct TextRange {
    TextPosition start;
    TextPosition end;
    bool operator==(const TextRange &) const = default;
};

// The number of user-perceived characters (extended grapheme clusters) of a UTF-8 text: the unit
// of a position's column.
std::int64_t characterCount(std::string_view text);
// The UTF-16 code units the first `characters` user-perceived characters of a UTF-8 text take (all
// of the text's when it has fewer): a column as an offset into its line.
std::int64_t unitsOfCharacters(std::string_view text, std::int64_t characters);

// The text of one editor as lines without their line feeds (a carriage return stays in its line),
// and its selections.
struct TextBuffer {
    std::vector<std::string> lines;
    std::vector<TextRange> selections;

    // The text cut at every line feed; "" gives one empty line, a final line feed a last empty line.
    static TextBuffer fromText(std::string_view text);
    // The lines joined by line feeds (the inverse of fromText).
    std::string text() const;
    bool operator==(const TextBuffer &) const = default;
};

// What a command reports when it fails.
struct CommandError {
    std::string description;
    bool operator==(const CommandError &) const = default;
};

// Called by a command exactly once when it has finished: with no error, or with its failure.
using CompletionHandler = std::function<void(std::optional<CommandError>)>;

struct CommandInvocation {
    std::string commandIdentifier;
    TextBuffer &buffer;
};

// One editor command. A new object is made for every invocation.
class SourceEditorCommand {
public:
    virtual ~SourceEditorCommand() = default;
    // "<module>.<class>", the name its definition gives.
    virtual std::string className() const = 0;
    virtual void perform(CommandInvocation &invocation, const CompletionHandler &completionHandler) = 0;
};

// A command's definition: the three entries below.
using CommandDefinition = std::map<std::string, std::string>;
inline constexpr const char *kCommandClassNameKey = "XCSourceEditorCommandClassNameKey";
inline constexpr const char *kCommandIdentifierKey = "XCSourceEditorCommandIdentifierKey";
inline constexpr const char *kCommandNameKey = "XCSourceEditorCommandNameKey";

// What an extension offers the host.
class SourceEditorExtensionBase {
public:
    virtual ~SourceEditorExtensionBase() = default;
    // Once, after the extension has been loaded.
    virtual void extensionDidFinishLaunching() {}
    // Built anew at each read.
    virtual std::vector<CommandDefinition> commandDefinitions() const = 0;
    // A fresh command object of a class its definitions name; null for any other class.
    virtual std::unique_ptr<SourceEditorCommand> makeCommand(const std::string &className) const = 0;
};

// Runs the command defined under `identifier` on `buffer`, synchronously. Fails when no
// definition has that identifier, when its class cannot be made, when the command reports an error,
// or when it does not call its completion handler exactly once before returning.
Result<void, CommandError> invokeCommand(const SourceEditorExtensionBase &extension,
                                         const std::string &identifier, TextBuffer &buffer);

} // namespace tw::editor
