// The application's own settings: one file in its folder under the XDG config folder.
#pragma once

#include "support/SettingsStore.h"

namespace tw {

class UserDefaultsClient : public SettingsClient {
public:
    explicit UserDefaultsClient(std::filesystem::path file);
    // <config>/<AppInfo::identifier()>/UserDefaults.json
    static std::filesystem::path defaultFile();
    // The process's one shared client, made on first use (any thread). Read only by the composition
    // root, which hands the settings on: the file is one per user, so its client is one per process.
    static UserDefaultsClient &shared();
};

} // namespace tw
