// Settings shared by the application and its editor extension (two processes): one file in the
// group's own folder under the XDG config folder.
#pragma once

#include "support/SettingsStore.h"

namespace tw {

class AppGroupClient : public SettingsClient {
public:
    // A client on the given file (tests, or a second client on the same file).
    explicit AppGroupClient(std::filesystem::path file);
    // <config>/<AppInfo::appGroupIdentifier()>
    static std::filesystem::path containerFolder();
    // <container>/AppGroup.json
    static std::filesystem::path defaultFile();
    // The process's one shared client, made on first use (any thread); the first use logs
    // "AppGroup: " and the container folder as a file URL. Read only by the composition roots (the
    // application's and the editor extension's main), which hand it to whatever uses it: the file is
    // one per user, so its client is one per process.
    static AppGroupClient &shared();
};

} // namespace tw
