/*
 * Chooses the analytics sink at launch. The crash default is set first, whatever follows. A
 * readable configuration plus an executor yield an uploading client that logs app_open at once;
 * otherwise Off is returned.
 */
#include "features/app/AnalyticsFeature.h"

namespace tw {

std::shared_ptr<Analytics> AnalyticsFeature::configure(const Environment &env) {
    if (env.defaults)
        env.defaults->setBool("NSApplicationCrashOnExceptions", true);
    auto config = analytics::readConfig(env.configFile);
    if (!config || !env.executor)
        return std::make_shared<analytics::Off>();
    auto client = std::make_shared<analytics::Client>(*config, env.queueFile, env.post, *env.executor,
                                                      env.appVersion, env.osVersion, env.nowMs);
    client->logEvent("app_open", {});
    return client;
}

} // namespace tw
