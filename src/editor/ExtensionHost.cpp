#include "editor/ExtensionHost.h"

#include "base/StringHelpers.h"

namespace tw::editor {

TextBuffer TextBuffer::fromText(std::string_view text) {
    TextBuffer buffer;
    buffer.lines = splitLines(text);
    return buffer;
}

std::string TextBuffer::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    return out;
}

Result<void, CommandError> invokeCommand(const SourceEditorExtensionBase &extension,
                                         const std::string &identifier, TextBuffer &buffer) {
    for (const auto &definition : extension.commandDefinitions()) {
        auto id = definition.find(kCommandIdentifierKey);
        if (id == definition.end() || id->second != identifier)
            continue;
        auto className = definition.find(kCommandClassNameKey);
        auto command = className == definition.end() ? nullptr : extension.makeCommand(className->second);
        if (!command)
            return fail(CommandError{"no command class for " + identifier});
        int calls = 0;
        std::optional<CommandError> reported;
        CommandInvocation invocation{identifier, buffer};
        command->perform(invocation, [&](std::optional<CommandError> error) {
            ++calls;
            if (calls == 1)
                reported = std::move(error);
        });
        if (calls != 1)
            return fail(CommandError{"the command " + identifier + " finished " + std::to_string(calls) +
                                     " times instead of once"});
        if (reported)
            return fail(*reported);
        return {};
    }
    return fail(CommandError{"no command " + identifier});
}

} // namespace tw::editor
