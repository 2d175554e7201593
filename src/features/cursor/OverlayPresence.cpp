/*
 * The overlay may show only while the last-activated application is Xcode or this program and
 * Xcode is among the running applications.
 */
#include "features/cursor/OverlayPresence.h"

#include "accessibility/ActiveApplication.h"
#include "accessibility/Workspace.h"
#include "accessibility/XcodeQueries.h"

#include <algorithm>

namespace tw::cursor {

bool editorInFront(const ax::ActiveApplication &hub, const ax::Workspace &workspace,
                   std::string_view ownIdentifier) {
    const auto last = hub.runningApp();
    // With no last-activated application recorded, the overlay stays hidden.
    if (!last || !(ax::isXcode(*last) || ax::isCurrentApp(*last, ownIdentifier)))
        return false;
    const auto running = workspace.runningApplications();
    return std::any_of(running.begin(), running.end(), [](const auto &app) { return ax::isXcode(app); });
}

} // namespace tw::cursor
