#include "support/Logger.h"

#include "support/AppInfo.h"
#include "support/LogHandlers.h"
#include "support/Paths.h"

#include <cstdlib>

namespace tw {

namespace {

// The handler under the logger, for the counts still pending when the process ends.
std::shared_ptr<RateLimitedHandler> limiter;

log::Logger &setUpLogger() {
    const std::string identifier = AppInfo::identifier();
    auto logging = prepareLogFile(paths::logs(), identifier, logDateString());
    if (logging) {
        log::bootstrap([logging = *logging](const std::string &label) -> std::shared_ptr<log::Handler> {
            std::vector<std::shared_ptr<log::Handler>> handlers{logging.handler(label),
                                                                ConsoleLogHandler::standardOutput(label)};
            // One limit for both: a flood reaches neither the file nor the terminal.
            auto limited =
                std::make_shared<RateLimitedHandler>(std::make_shared<log::MultiplexHandler>(std::move(handlers)));
            if (!limiter) {
                limiter = limited;
                std::atexit([] { limiter->flush(); });
            }
            return limited;
        });
    } else {
        ConsoleOutputStream::standardOutput()->write("create logger error: " + logging.error() + "\n");
    }
    // Never destroyed: other objects may still log while the process ends.
    auto *logger = new log::Logger(identifier);
    logger->log(log::Level::info,
                "~~~~~~~~~~~~~~~~~~~~~~~~hello " + AppInfo::name() + "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~",
                nullptr, TW_MODULE "/" __FILE_NAME__, __func__, __LINE__);
    return *logger;
}

} // namespace

log::Logger &logger() {
    static log::Logger &instance = setUpLogger();
    return instance;
}

std::filesystem::path logfilePath() {
    return paths::logs() / (AppInfo::identifier() + "." + logDateString() + ".log");
}

} // namespace tw
