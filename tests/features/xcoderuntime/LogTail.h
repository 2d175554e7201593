// What the log file gained since the object was made.
#pragma once

#include "support/Logger.h"
#include "testing/TempDir.h"

#include <filesystem>
#include <string>

namespace tw::testing {

class LogTail {
public:
    // The start offset is the log file's size at construction; when the size can't be read, for
    // example because the file doesn't exist yet, it is 0.
    LogTail() {
        tw::logger();
        std::error_code ec;
        m_start = std::filesystem::file_size(tw::logfilePath(), ec);
        if (ec)
            m_start = 0;
    }
    // Returns everything after the start offset, or an empty string when there is no log file.
    std::string text() const {
        std::error_code ec;
        if (!std::filesystem::exists(tw::logfilePath(), ec))
            return {};
        return TempDir::read(tw::logfilePath()).substr(m_start);
    }

private:
    std::uintmax_t m_start = 0;
};

} // namespace tw::testing
