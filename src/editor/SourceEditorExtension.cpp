/*
 * Offers the extension's commands to the host. Both methods rebuild the command list from m_group
 * on every call: one describes each command, the other hands over the command whose class name
 * matches. Rebuilding per call is what gives each makeCommand a new object.
 */
#include "editor/SourceEditorExtension.h"

#include "editor/AcceptSuggestionCommand.h"
#include "support/AppInfo.h"
#include "support/Logger.h"

namespace tw::editor {

namespace {
std::vector<std::unique_ptr<AcceptSuggestionCommand>> commands(AppGroupClient &group) {
    std::vector<std::unique_ptr<AcceptSuggestionCommand>> list;
    list.push_back(std::make_unique<AcceptSuggestionCommand>(group));
    return list;
}
} // namespace

void SourceEditorExtension::extensionDidFinishLaunching() {
    TW_INFO("hello world Tarnwick extension");
}

std::vector<CommandDefinition> SourceEditorExtension::commandDefinitions() const {
    std::vector<CommandDefinition> definitions;
    for (const auto &command : commands(m_group)) {
        const std::string className = command->className();
        // rfind gives npos when there is no dot, and npos + 1 wraps to 0, so the whole name is
        // kept; "M.AcceptSuggestionCommand" gives "AcceptSuggestionCommand".
        const std::string shortName = className.substr(className.rfind('.') + 1);
        definitions.push_back({{kCommandClassNameKey, className},
                               {kCommandIdentifierKey, AppInfo::identifier() + "." + shortName},
                               {kCommandNameKey, command->name()}});
    }
    return definitions;
}

std::unique_ptr<SourceEditorCommand> SourceEditorExtension::makeCommand(const std::string &className) const {
    // The list is built anew here, so the moved-out command is shared with no one; the others are
    // destroyed on return.
    for (auto &command : commands(m_group))
        if (command->className() == className)
            return std::move(command);
    return nullptr;
}

} // namespace tw::editor
