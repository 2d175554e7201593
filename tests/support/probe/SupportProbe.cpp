// A second process for the support tests: logs through the process-wide logger, or edits a
// settings file through the same client the tests use.
#include "support/AppGroupClient.h"
#include "support/AppInfo.h"
#include "support/Logger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {
// Wraps a key name from the command line in a type with rawValue(), the form the AppGroupClient
// calls below are given.
struct Key {
    std::string text;
    const std::string &rawValue() const { return text; }
};
} // namespace

int main(int argc, char **argv) {
    // Writes one info and one debug line, then prints the log file's path so the caller can open
    // it and see which lines reached it.
    if (argc >= 2 && std::strcmp(argv[1], "log") == 0) {
        TW_INFO("probe line");
        TW_DEBUG("probe debug line");
        std::printf("path=%s\n", tw::logfilePath().c_str());
        return 0;
    }
    // Writes argv[2] error lines and then one info line; atol gives 0 for text that is not a
    // number, so only the info line is written then.
    if (argc >= 3 && std::strcmp(argv[1], "flood") == 0) {
        const long count = std::atol(argv[2]);
        for (long i = 0; i < count; ++i)
            TW_ERROR("unhandled server notification: flood/" + std::to_string(i));
        TW_INFO("after the flood");
        return 0;
    }
    // One fact per line in this fixed order, so the caller matches lines by position.
    if (argc >= 2 && std::strcmp(argv[1], "facts") == 0) {
        for (const auto &fact :
             {tw::AppInfo::name(), tw::AppInfo::version(), tw::AppInfo::build(), tw::AppInfo::identifier(),
              tw::localized("Quit"), tw::localized("Broken"), tw::localized("Not there")})
            std::printf("%s\n", fact.c_str());
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "settings-set") == 0) {
        // argv[2] names the settings file, argv[3] the key, argv[4] the value as JSON text; text
        // that is not JSON makes nlohmann's parse throw, and the uncaught exception ends the
        // process abnormally.
        tw::AppGroupClient(argv[2]).set(tw::PlistValue{nlohmann::json::parse(argv[4])}, Key{argv[3]});
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "settings-get") == 0) {
        tw::AppGroupClient client(argv[2]);
        Key key{argv[3]};
        // Prints "absent" rather than a default so a missing key differs from a stored empty
        // value.
        std::printf("%s\n",
                    client.exist(key) ? client.get(key, tw::PlistValue{}).tagged.dump().c_str() : "absent");
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "settings-data") == 0) {
        const tw::Data data = tw::AppGroupClient(argv[2]).get(Key{argv[3]}, tw::Data{});
        // Size and hash instead of the raw bytes, so binary data never reaches stdout; the hash
        // only compares within one standard library build.
        std::printf("%zu %zu\n", data.bytes.size(), std::hash<std::string>{}(data.bytes));
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "settings-fill") == 0) {
        tw::AppGroupClient client(argv[2]);
        // Stores int i under argv[3] followed by i, for i from 0 to argv[4] minus one.
        for (int i = 0; i < std::atoi(argv[4]); ++i)
            client.set(i, Key{argv[3] + std::to_string(i)});
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "appgroup") == 0) {
        tw::AppGroupClient::shared().set(true, Key{"probe"});
        // Prints 1 only if reading the key back through the shared client gives true.
        std::printf("%d\n", tw::AppGroupClient::shared().get(Key{"probe"}, false) ? 1 : 0);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: %s log|facts|settings-set|settings-get|settings-data|settings-fill|appgroup\n",
                 argv[0]);
    return 2;
}
