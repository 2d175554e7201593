// A second process for the support tests: logs through the process-wide logger, or edits a
// settings file through the same client the tests use.
#include "support/AppInfo.h"
#include "support/Logger.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "log") == 0) {
        TW_INFO("probe line");
        TW_DEBUG("probe debug line");
        std::printf("path=%s\n", tw::logfilePath().c_str());
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "facts") == 0) {
        for (const auto &fact :
             {tw::AppInfo::name(), tw::AppInfo::version(), tw::AppInfo::build(), tw::AppInfo::identifier(),
              tw::localized("Quit"), tw::localized("Broken"), tw::localized("Not there")})
            std::printf("%s\n", fact.c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: %s log\n", argv[0]);
    return 2;
}
