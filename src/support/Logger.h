// The process-wide logger and the logging macros every module uses.
#pragma once

#include "base/Log.h"

#include <filesystem>
#include <string>

namespace tw {

// The one logger of this process. The first call sets up the daily log file; later calls return
// the same logger. Any thread.
log::Logger &logger();

// Where today's log file is (computed afresh at each call; the file need not exist).
std::filesystem::path logfilePath();

} // namespace tw

#ifndef TW_MODULE
#define TW_MODULE "tarnwick"
#endif

// The message expression is evaluated only when the level is enabled.
#define TW_LOG_AT(level, message)                                                                            \
    do {                                                                                                     \
        const auto &tw_logger_ = ::tw::logger();                                                             \
        if (tw_logger_.enabled(level)) {                                                                     \
            const std::string tw_message_ = (message);                                                       \
            tw_logger_.log(level, tw_message_, nullptr, TW_MODULE "/" __FILE_NAME__, __func__, __LINE__);    \
        }                                                                                                    \
    } while (0)

#define TW_DEBUG(message) TW_LOG_AT(::tw::log::Level::debug, message)
#define TW_INFO(message) TW_LOG_AT(::tw::log::Level::info, message)
#define TW_ERROR(message) TW_LOG_AT(::tw::log::Level::error, message)
