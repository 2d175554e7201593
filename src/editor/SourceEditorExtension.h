// The editor extension itself: it greets the log when loaded and offers one command,
// "Accept Suggestion".
#pragma once

#include "editor/ExtensionHost.h"

namespace tw {
class AppGroupClient;
}

namespace tw::editor {

class SourceEditorExtension : public SourceEditorExtensionBase {
public:
    // The commands read the application's records from `group`, which outlives the extension.
    explicit SourceEditorExtension(AppGroupClient &group) : m_group(group) {}

    // Logs "hello world Tarnwick extension".
    void extensionDidFinishLaunching() override;
    // One definition per command of the list (which holds one AcceptSuggestionCommand): its class
    // name, the extension's identifier followed by "." and the class name, and its menu title.
    std::vector<CommandDefinition> commandDefinitions() const override;
    std::unique_ptr<SourceEditorCommand> makeCommand(const std::string &className) const override;

private:
    AppGroupClient &m_group;
};

} // namespace tw::editor
