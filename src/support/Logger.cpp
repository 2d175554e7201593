#include "support/Logger.h"

#include <cstdlib>

namespace tw {

// Placeholder until the daily file logger lands: the front end's default handler.
log::Logger& logger() {
    static log::Logger instance("fun.orvenna.Tarnwick");
    return instance;
}

std::filesystem::path logfilePath() {
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".cache/Logs/fun.orvenna.Tarnwick.log";
}

} // namespace tw
