/*
 * Supplies the two process-wide settings clients, each backed by a SettingsStore over a JSON file
 * under the config home. The app-group file sits in a folder named by the app group identifier.
 * The user-defaults file sits in a folder named by the app identifier. Each shared() builds its
 * client on first call.
 */
#include "support/AppGroupClient.h"
#include "support/AppInfo.h"
#include "support/Logger.h"
#include "support/Paths.h"
#include "support/UserDefaultsClient.h"

namespace tw {

AppGroupClient::AppGroupClient(std::filesystem::path file)
    : SettingsClient(std::make_shared<SettingsStore>(std::move(file))) {}

std::filesystem::path AppGroupClient::containerFolder() {
    return paths::configHome() / AppInfo::appGroupIdentifier();
}

std::filesystem::path AppGroupClient::defaultFile() {
    return containerFolder() / "AppGroup.json";
}

AppGroupClient &AppGroupClient::shared() {
    // Made with new and never deleted, so its destructor never runs; the container folder is
    // logged once, on first use.
    static AppGroupClient &client = []() -> AppGroupClient & {
        auto *made = new AppGroupClient(defaultFile());
        TW_INFO("AppGroup: " + paths::fileURL(containerFolder(), /*isDirectory=*/true));
        return *made;
    }();
    return client;
}

UserDefaultsClient::UserDefaultsClient(std::filesystem::path file)
    : SettingsClient(std::make_shared<SettingsStore>(std::move(file))) {}

std::filesystem::path UserDefaultsClient::defaultFile() {
    return paths::configHome() / AppInfo::identifier() / "UserDefaults.json";
}

UserDefaultsClient &UserDefaultsClient::shared() {
    // A function-local static, built on first call and destroyed at exit, unlike the app-group
    // client.
    static UserDefaultsClient client(defaultFile());
    return client;
}

} // namespace tw
