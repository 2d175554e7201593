/*
 * Builds the live folder record: the support folder's "Copilot" subfolder, ending in "/".
 */
#include "copilot/CopilotInfo.h"

#include "support/Paths.h"

namespace tw::copilot {

CopilotInfo CopilotInfo::live() {
    return CopilotInfo{(paths::applicationSupport() / "Copilot").string() + "/"};
}

} // namespace tw::copilot
