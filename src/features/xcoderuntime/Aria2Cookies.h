// The download cookie as aria2c takes it: a cookie file scoped to the developer download host, in a
// folder private to the user, gone with the download. aria2c then sends the cookie to that host
// only, whatever redirects it follows, and the value never stands among its arguments.
#pragma once

#include "base/Result.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tw::xcoderuntime {

// The cookie file's text (the Netscape format aria2c reads with --load-cookies): the one cookie
// "ADCDownloadAuth" for the host of `site` alone (no other host, no subdomain, any port), sent only
// over https when `site` is https, for this session, its value without control characters (which
// would end the line). Empty when `site` names no host.
std::string cookieFileText(const std::string &ADCDownloadAuth, std::string_view site);

// One download's cookie file: made in a new folder of its own (mode 0700) under $XDG_RUNTIME_DIR
// (the system's temporary folder when that is not an absolute path), created exclusively with
// mode 0600 and written with every result checked. The folder and the file are removed when the
// object goes. Folders that an earlier process of this program left (it was killed during a
// download) are removed when the next file is made, once that process no longer runs.
class CookieFile {
public:
    // Fails with what could not be done and why.
    static Result<std::unique_ptr<CookieFile>, std::string> create(const std::string &text);
    ~CookieFile();
    CookieFile(const CookieFile &) = delete;
    CookieFile &operator=(const CookieFile &) = delete;

    const std::filesystem::path &path() const { return m_file; }

    // Where the folders are made, and the start of their names.
    static std::filesystem::path base();
    static std::string folderPrefix();

private:
    CookieFile(std::filesystem::path folder, std::filesystem::path file)
        : m_folder(std::move(folder)), m_file(std::move(file)) {}
    std::filesystem::path m_folder;
    std::filesystem::path m_file;
};

} // namespace tw::xcoderuntime
