#include "support/Logger.h"

#include "support/AppInfo.h"
#include "support/LogHandlers.h"
#include "support/Paths.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace tw {

namespace {

// The limits under the loggers, for the counts still pending when the process ends.
std::mutex limitersMutex;
std::vector<std::shared_ptr<RateLimitedHandler>> limiters;

// Each kind of line (one place in the code) passes this many lines a minute: the file keeps a
// generous share for diagnosis, the terminal a readable one.
constexpr std::size_t kFileBurst = 1000;
constexpr std::size_t kConsoleBurst = 100;

log::Logger &setUpLogger() {
    const std::string identifier = AppInfo::identifier();
    auto logging = prepareLogFile(paths::logs(), identifier, logDateString());
    if (logging) {
        log::bootstrap([logging = *logging](const std::string &label) -> std::shared_ptr<log::Handler> {
            // A flood reaches neither the file nor the terminal, and the file stops at its size.
            RateLimitedHandler::Options file, console;
            file.burst = kFileBurst;
            console.burst = kConsoleBurst;
            auto limitedFile = std::make_shared<RateLimitedHandler>(logging.handler(label), file);
            auto limitedConsole =
                std::make_shared<RateLimitedHandler>(ConsoleLogHandler::standardOutput(label), console);
            std::lock_guard lock(limitersMutex);
            if (limiters.empty())
                std::atexit([] {
                    std::lock_guard lock(limitersMutex);
                    for (const auto &limiter : limiters)
                        limiter->flush();
                });
            limiters.push_back(limitedFile);
            limiters.push_back(limitedConsole);
            std::vector<std::shared_ptr<log::Handler>> handlers{limitedFile, limitedConsole};
            return std::make_shared<log::MultiplexHandler>(std::move(handlers));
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
