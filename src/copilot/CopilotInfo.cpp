#include "copilot/CopilotInfo.h"

#include "store/Dependencies.h"
#include "support/Paths.h"

namespace tw::copilot {

CopilotInfo CopilotInfo::current() {
    if (auto overridden = Dependencies::get<CopilotInfo>())
        return *overridden;
    static const CopilotInfo live{(paths::applicationSupport() / "Copilot").string() + "/"};
    return live;
}

} // namespace tw::copilot
