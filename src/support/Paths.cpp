/*
 * Finds the program's per-user folders from the XDG environment variables, falling back to folders
 * below home(), and builds file URLs. The three base folders feed applicationSupport, logs and
 * downloads. runtimeFolder and makePrivateFolder both use isPrivateFolder, which accepts only a
 * real directory owned by the effective user with no group or other permission bits. Nothing is
 * cached: each call reads the environment and files afresh.
 */
#include "support/Paths.h"

#include "support/AppInfo.h"
#include "support/CarefulRead.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::paths {

namespace {

std::filesystem::path fromEnvironment(const char *name, const char *fallbackBelowHome) {
    const char *value = std::getenv(name);
    // Relative values are invalid by the XDG rules and ignored.
    if (value && value[0] == '/')
        return value;
    // Also taken when the variable is unset or empty.
    return home() / fallbackBelowHome;
}

// Expands "$HOME/..." and strips quotes, as user-dirs.dirs writes its values.
std::string userDirValue(std::string value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    // A value that starts with "$HOME" gets the home folder in place of those five characters:
    // with home "/home/u", "$HOME/Dl" becomes "/home/u/Dl".
    if (value.rfind("$HOME", 0) == 0)
        value = home().string() + value.substr(5);
    return value;
}

} // namespace

std::filesystem::path home() {
    // An empty HOME is skipped as though it were unset.
    if (const char *h = std::getenv("HOME"); h && *h)
        return h;
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::filesystem::path dataHome() {
    return fromEnvironment("XDG_DATA_HOME", ".local/share");
}
std::filesystem::path cacheHome() {
    return fromEnvironment("XDG_CACHE_HOME", ".cache");
}
std::filesystem::path configHome() {
    return fromEnvironment("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path applicationSupport() {
    return dataHome() / AppInfo::identifier();
}
std::filesystem::path logs() {
    return cacheHome() / "Logs";
}

std::filesystem::path downloads() {
    if (const char *d = std::getenv("XDG_DOWNLOAD_DIR"); d && d[0] == '/')
        return d;
    // The user's own file: read carefully (a small regular file).
    auto text = careful::read(configHome() / "user-dirs.dirs", {.maxSize = std::uint64_t(1) << 20});
    // When the file cannot be read, the stream is empty, so the loop finds nothing and the result
    // is ~/Downloads.
    std::istringstream in(text ? *text : std::string());
    std::string line;
    const std::string key = "XDG_DOWNLOAD_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        auto value = userDirValue(line.substr(key.size()));
        // A relative or empty value is passed over, and any later matching line is still tried.
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return home() / "Downloads";
}

namespace {
// A real folder of the user's own that nobody else may enter.
bool isPrivateFolder(const std::filesystem::path &folder) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link fails S_ISDIR even when it points to a
    // private folder.
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}
} // namespace

std::filesystem::path runtimeFolder() {
    const char *dir = std::getenv("XDG_RUNTIME_DIR");
    return dir && dir[0] == '/' && isPrivateFolder(dir) ? std::filesystem::path(dir)
                                                        : std::filesystem::path();
}

std::filesystem::path temporaryFolder() {
    const char *dir = std::getenv("TMPDIR");
    return dir && dir[0] == '/' ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

int makePrivateFolder(const std::filesystem::path &folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec)
        return ec.value();
    // EEXIST is accepted because the isPrivateFolder check below decides whether an existing
    // folder may be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return errno;
    return isPrivateFolder(folder) ? 0 : EPERM;
}

std::string fileURL(const std::filesystem::path &path, bool isDirectory) {
    static const char hex[] = "0123456789ABCDEF";
    // lexically_normal removes "." and ".." components without touching the disk, so "/a/./b/../c"
    // becomes "/a/c".
    std::string text = std::filesystem::absolute(path).lexically_normal().string();
    if (isDirectory && (text.empty() || text.back() != '/'))
        text += '/';
    std::string url = "file://";
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            // The high nibble comes first and then the low one, so a space (0x20) becomes "%20".
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

} // namespace tw::paths
