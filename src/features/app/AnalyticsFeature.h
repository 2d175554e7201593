// Usage analytics' set-up at launch, from a configuration file shipped beside the executable: with
// one, the client (AnalyticsClient.h) records and uploads the events; without one nothing is
// recorded.
#pragma once

#include "features/app/AnalyticsClient.h"
#include "features/shared/Settings.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tw {

struct AnalyticsFeature {
    struct Environment {
        Settings *defaults = nullptr;     // the user defaults
        std::filesystem::path configFile; // shipped beside the executable
        std::filesystem::path queueFile;  // under the application's data folder
        analytics::Post post;             // HTTP
        Executor *executor = nullptr;
        std::string appVersion, osVersion;
        std::function<long long()> nowMs;
    };
    // Called once when launching has finished: sets the crash-on-exceptions default, then, only when
    // the configuration is there and readable, makes the client and logs "app_open". Returns the
    // client features log through (Off without a configuration).
    static std::shared_ptr<Analytics> configure(const Environment &env);
};

} // namespace tw
