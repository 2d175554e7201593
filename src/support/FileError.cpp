#include "support/FileError.h"

#include <cstring>

namespace tw {

std::string errorText(int error) {
    char buffer[256];
    // The GNU strerror_r: the text is in the buffer or a static string, never shared with a thread.
    return ::strerror_r(error, buffer, sizeof buffer);
}

std::string fileError(const std::filesystem::path &path, int error) {
    return path.string() + ": " + errorText(error);
}

} // namespace tw
