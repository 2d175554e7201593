#include "features/xcoderuntime/Aria2Cookies.h"

#include "features/xcoderuntime/AppleDownloader.h"
#include "support/AppInfo.h"
#include "support/DurableWrite.h"
#include "support/FileError.h"
#include "support/Logger.h"
#include "support/Paths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::xcoderuntime {

namespace fs = std::filesystem;

namespace {

std::string withoutControlCharacters(const std::string &text) {
    std::string out;
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f)
            out += ch;
    return out;
}

// Whether the process that made a folder may still use it: it runs (or runs as another user).
bool running(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Removes the folders of processes that are gone, and only folders of ours: a directory (not a
// link) owned by this user whose name is the prefix, a pid and a dash.
void removeLeftovers(const fs::path &base, const std::string &prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0)
            continue;
        char *after = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &after, 10);
        if (!after || *after != '-' || pid == ::getpid() || running(static_cast<pid_t>(pid)))
            continue;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        std::error_code removing;
        fs::remove_all(it->path(), removing);
        if (removing)
            TW_ERROR("a download's cookie folder left behind cannot be removed: " + it->path().string() +
                     ": " + removing.message());
    }
}

} // namespace

std::string cookieFileText(const std::string &ADCDownloadAuth, std::string_view site) {
    const auto origin = originOf(site);
    if (!origin)
        return {};
    // Fields: host, whether subdomains match, path, whether https only, expiry (0: this session),
    // name, value.
    return "# Netscape HTTP Cookie File\n" + origin->host + "\tFALSE\t/\t" +
           (origin->scheme == "https" ? "TRUE" : "FALSE") + "\t0\tADCDownloadAuth\t" +
           withoutControlCharacters(ADCDownloadAuth) + "\n";
}

fs::path CookieFile::base() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime == '/' ? fs::path(runtime) : paths::temporaryFolder();
}

std::string CookieFile::folderPrefix() {
    return AppInfo::identifier() + "-aria2-";
}

Result<std::unique_ptr<CookieFile>, std::string> CookieFile::create(const std::string &text) {
    const fs::path where = base();
    const std::string prefix = folderPrefix();
    removeLeftovers(where, prefix);
    // mkdtemp makes the folder with mode 0700 under a name nobody could have guessed.
    std::string pattern = (where / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return fail("cannot make a private folder in " + fileError(where, errno));
    const fs::path folder = pattern;
    const fs::path file = folder / "cookies.txt";
    std::unique_ptr<CookieFile> made(new CookieFile(folder, file));
    // Only this user may enter the folder; the file is made new there, never through a link.
    if (auto written = durable::write(file, text, {.newMode = 0600, .followLinks = false, .noReplace = true});
        !written)
        return fail("cannot write the download's cookie file: " + written.error().text());
    return made;
}

CookieFile::~CookieFile() {
    std::error_code ec;
    fs::remove_all(m_folder, ec);
    if (ec)
        TW_ERROR("a download's cookie folder cannot be removed: " + m_folder.string() + ": " + ec.message());
}

} // namespace tw::xcoderuntime
