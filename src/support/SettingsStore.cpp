#include "support/SettingsStore.h"

#include "support/Logger.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace plist {

namespace {

constexpr const char *kDataTag = "$data";
constexpr const char *kDateTag = "$date";
constexpr const char *kDictTag = "$dict";

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string toBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s : {18, 12, 6, 0})
            out += kBase64[(v >> s) & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> fromBase64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    unsigned v = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            if (i + 2 < text.size())
                return std::nullopt;
            ++padding;
            continue;
        }
        if (padding)
            return std::nullopt;
        const char *p = std::strchr(kBase64, c);
        if (!p || c == '\0')
            return std::nullopt;
        v = (v << 6) | static_cast<unsigned>(p - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return out;
}

bool isTagged(const nlohmann::json &value, const char *tag) {
    return value.is_object() && value.size() == 1 && value.contains(tag);
}

} // namespace

nlohmann::json encodeData(const Data &data) {
    return {{kDataTag, toBase64(data.bytes)}};
}

nlohmann::json encodeDate(SettingsDate date) {
    using namespace std::chrono;
    return {{kDateTag, duration_cast<microseconds>(date.time_since_epoch()).count()}};
}

nlohmann::json encodeDictionary(nlohmann::json object) {
    if (object.size() == 1 && object.begin().key().starts_with("$"))
        return {{kDictTag, std::move(object)}};
    return object;
}

std::optional<Data> decodeData(const nlohmann::json &value) {
    if (!isTagged(value, kDataTag) || !value[kDataTag].is_string())
        return std::nullopt;
    auto bytes = fromBase64(value[kDataTag].get<std::string>());
    if (!bytes)
        return std::nullopt;
    return Data{std::move(*bytes)};
}

std::optional<SettingsDate> decodeDate(const nlohmann::json &value) {
    if (!isTagged(value, kDateTag) || !value[kDateTag].is_number_integer())
        return std::nullopt;
    return SettingsDate(std::chrono::duration_cast<SettingsDate::duration>(
        std::chrono::microseconds(value[kDateTag].get<std::int64_t>())));
}

const nlohmann::json *dictionaryEntries(const nlohmann::json &value) {
    if (!value.is_object())
        return nullptr;
    if (isTagged(value, kDictTag))
        return value[kDictTag].is_object() ? &value[kDictTag] : nullptr;
    if (isTagged(value, kDataTag) || isTagged(value, kDateTag))
        return nullptr;
    return &value;
}

} // namespace plist

namespace {

enum class Load { ok, missing, corrupt, unreadable };

Load loadDocument(const std::filesystem::path &file, nlohmann::json &doc) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        doc = nlohmann::json::object();
        return errno == ENOENT ? Load::missing : Load::unreadable;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    doc = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) {
        doc = nlohmann::json::object();
        return Load::corrupt;
    }
    return Load::ok;
}

std::string errnoText(const std::filesystem::path &path) {
    return path.string() + ": " + std::strerror(errno);
}

// Holds an exclusive lock on a file for its lifetime.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path &path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return;
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (m_fd >= 0)
            ::close(m_fd); // closing releases the lock
    }
    bool locked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace

SettingsStore::SettingsStore(std::filesystem::path file) : m_file(std::move(file)) {}

std::optional<nlohmann::json> SettingsStore::read(const std::string &key) const {
    nlohmann::json doc;
    loadDocument(m_file, doc);
    auto it = doc.find(key);
    if (it == doc.end())
        return std::nullopt;
    return *it;
}

Result<void, std::string> SettingsStore::write(const std::string &key, std::optional<nlohmann::json> value) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = m_file.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec)
            return fail(folder.string() + ": " + ec.message());
    }
    FileLock lock(fs::path(m_file).concat(".lock"));
    if (!lock.locked())
        return fail(errnoText(fs::path(m_file).concat(".lock")));

    nlohmann::json doc;
    switch (loadDocument(m_file, doc)) {
    case Load::ok:
    case Load::missing:
        break;
    case Load::unreadable:
        return fail(errnoText(m_file));
    case Load::corrupt: {
        // Whatever was there is kept for the user; the settings start afresh.
        auto aside = fs::path(m_file).concat(".corrupt-" + std::to_string(std::time(nullptr)));
        fs::rename(m_file, aside, ec);
        if (ec)
            return fail(m_file.string() + ": " + ec.message());
        TW_ERROR("settings file was not valid JSON, kept as " + aside.string());
        break;
    }
    }
    if (value)
        doc[key] = std::move(*value);
    else if (!doc.contains(key))
        return {};
    else
        doc.erase(key);

    std::string temp = m_file.string() + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(errnoText(temp));
    const std::string text = doc.dump(2) + "\n";
    std::string_view rest = text;
    bool ok = ::fchmod(fd, 0600) == 0;
    while (ok && !rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ok = ok && ::fsync(fd) == 0;
    std::string failure = ok ? std::string() : errnoText(temp);
    ::close(fd);
    if (ok && ::rename(temp.c_str(), m_file.c_str()) != 0) {
        ok = false;
        failure = errnoText(m_file);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(failure);
    }
    return {};
}

void SettingsClient::store(const std::string &key, std::optional<nlohmann::json> value) const {
    auto written = m_store->write(key, std::move(value));
    if (!written)
        TW_ERROR("settings write error: " + written.error());
}

} // namespace tw
