// When the caret overlay may show at all: beside the editor, not over another application.
#pragma once

#include <string_view>

namespace tw::ax {
class ActiveApplication;
class Workspace;
} // namespace tw::ax

namespace tw::cursor {

// The application activated last is the editor or this program (`ownIdentifier`, in front for the
// overlay's command line), and an editor runs. Main thread.
bool editorInFront(const ax::ActiveApplication &hub, const ax::Workspace &workspace,
                   std::string_view ownIdentifier);

} // namespace tw::cursor
