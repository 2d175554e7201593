#include "support/Logger.h"

#include "support/AppInfo.h"
#include "support/LogHandlers.h"
#include "support/Paths.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace tw {

namespace {

// The limits under the loggers, for the counts still pending when the process ends. Never
// destroyed, like the logger: a thread may make its logger while the process ends.
struct Limiters {
    std::mutex mutex;
    std::vector<std::shared_ptr<RateLimitedHandler>> list;
};
Limiters &limiters() {
    static auto *all = new Limiters();
    return *all;
}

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
            Limiters &all = limiters();
            std::lock_guard lock(all.mutex);
            if (all.list.empty())
                std::atexit([] {
                    Limiters &all = limiters();
                    std::lock_guard lock(all.mutex);
                    for (const auto &limiter : all.list)
                        limiter->flush();
                });
            all.list.push_back(limitedFile);
            all.list.push_back(limitedConsole);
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
