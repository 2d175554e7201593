// A second process for the support tests: logs through the process-wide logger, or edits a
// settings file through the same client the tests use.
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
    std::fprintf(stderr, "usage: %s log\n", argv[0]);
    return 2;
}
