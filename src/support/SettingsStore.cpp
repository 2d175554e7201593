#include "support/SettingsStore.h"

#include "base/StringHelpers.h"
#include "base/ThreadName.h"
#include "support/CarefulRead.h"
#include "support/DurableWrite.h"
#include "support/FileDescriptor.h"
#include "support/FileError.h"
#include "support/Logger.h"
#include "support/OutsideJson.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tw {

namespace plist {

namespace {

constexpr const char *kDataTag = "$data";
constexpr const char *kDataFileTag = "$dataFile";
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
    if (data.bytes.size() > kInlineData)
        return {{kDataTag,
                 nlohmann::json::binary(std::vector<std::uint8_t>(data.bytes.begin(), data.bytes.end()))}};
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
    if (isTagged(value, kDataTag) && value[kDataTag].is_binary()) {
        const auto &bytes = value[kDataTag].get_binary();
        return Data{std::string(bytes.begin(), bytes.end())};
    }
    if (!isTagged(value, kDataTag) || !value[kDataTag].is_string())
        return std::nullopt;
    auto bytes = fromBase64(value[kDataTag].get<std::string>());
    if (!bytes)
        return std::nullopt;
    return Data{std::move(*bytes)};
}

std::optional<SettingsDate> decodeDate(const nlohmann::json &value) {
    using std::chrono::microseconds;
    if (!isTagged(value, kDateTag) || !value[kDateTag].is_number_integer())
        return std::nullopt;
    // A date the clock cannot hold (about 1678 to 2262 in nanoseconds) is not a date.
    constexpr auto limit = std::chrono::duration_cast<microseconds>(SettingsDate::duration::max()).count();
    const auto &stored = value[kDateTag];
    if (stored.is_number_unsigned() && stored.get<std::uint64_t>() > static_cast<std::uint64_t>(limit))
        return std::nullopt;
    const std::int64_t count = stored.get<std::int64_t>();
    if (count > limit || count < -limit)
        return std::nullopt;
    return SettingsDate(std::chrono::duration_cast<SettingsDate::duration>(microseconds(count)));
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

namespace fs = std::filesystem;

// Data kept in a file of its own: the value's bytes in memory, or the name of its file as stored.
const nlohmann::json::binary_t *largeData(const nlohmann::json &value) {
    if (!value.is_object() || value.size() != 1 || !value.contains(plist::kDataTag))
        return nullptr;
    const auto &bytes = value[plist::kDataTag];
    return bytes.is_binary() ? &bytes.get_binary() : nullptr;
}

std::optional<std::string> dataFileName(const nlohmann::json &value) {
    if (!value.is_object() || value.size() != 1 || !value.contains(plist::kDataFileTag) ||
        !value[plist::kDataFileTag].is_string())
        return std::nullopt;
    std::string name = value[plist::kDataFileTag].get<std::string>();
    // Only a file beside the settings file is ever named.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    return name;
}

// The files of data values of the settings file `file` start with its name and this.
std::string dataFilePrefix(const fs::path &file) {
    return file.filename().string() + ".value-";
}

// Data held in memory as bytes inside a list or a dictionary is written in the settings file
// itself, as base64 like any small data: only a value that is data as a whole has a file of its own.
void inlineNestedData(nlohmann::json &value) {
    std::vector<nlohmann::json *> stack{&value};
    while (!stack.empty()) {
        nlohmann::json *node = stack.back();
        stack.pop_back();
        if (const auto *bytes = largeData(*node)) {
            std::string text = plist::toBase64(
                std::string_view(reinterpret_cast<const char *>(bytes->data()), bytes->size()));
            (*node)[plist::kDataTag] = std::move(text);
        } else if (node->is_structured()) {
            for (auto &child : *node)
                stack.push_back(&child);
        }
    }
}

enum class Load { ok, missing, corrupt, unreadable };

struct Loaded {
    Load status = Load::missing;
    nlohmann::json document = nlohmann::json::object();
    std::string why;       // what makes a corrupt file corrupt
    struct stat info = {}; // of the file opened
    bool opened = false;
    int error = 0; // unreadable: why
};

std::int64_t nanoseconds(const timespec &t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t nowNanoseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

Loaded loadDocument(const fs::path &file) {
    Loaded out;
    // Only a regular file is read (a link to a device cannot feed the reader without end), and the
    // opening never waits (a named pipe in the file's place).
    auto opened = careful::open(file, {.maxSize = SettingsStore::kMaxFileSize});
    if (!opened) {
        const careful::ReadFailure &why = opened.error();
        out.status = why.missing() ? Load::missing : Load::unreadable;
        out.error = why.error;
        if (why.kind == careful::ReadFailure::Kind::system)
            return out;
        // What stands there is kept aside at the next write.
        out.opened = true;
        out.status = Load::corrupt;
        out.info = {};
        ::stat(file.c_str(), &out.info);
        out.why = why.kind == careful::ReadFailure::Kind::notRegular
                      ? "is not a regular file"
                      : "is larger than " + std::to_string(SettingsStore::kMaxFileSize >> 20) + " MB";
        return out;
    }
    out.info = opened->info;
    out.opened = true;
    out.status = Load::corrupt;
    auto text = careful::readAll(opened->fd.get(), file, SettingsStore::kMaxFileSize);
    if (!text) {
        if (text.error().kind == careful::ReadFailure::Kind::tooLarge) {
            out.why = "is larger than " + std::to_string(SettingsStore::kMaxFileSize >> 20) + " MB";
            return out;
        }
        out.status = Load::unreadable;
        out.error = text.error().error;
        return out;
    }
    auto parsed = parseOutsideJson(*text);
    if (!parsed) {
        out.why = "is not valid JSON (" + parsed.error() + ")";
        return out;
    }
    if (!parsed->is_object()) {
        out.why = "does not hold a JSON object";
        return out;
    }
    out.document = std::move(*parsed);
    out.status = Load::ok;
    return out;
}

// A change within this long after a read may leave the file's times as they were (the file
// system's time resolution), so what was read that soon after the last change is read again next
// time. Files whose times show no fractions of a second get the margin of whole seconds.
std::int64_t changeMargin(const struct stat &info) {
    const bool fine = info.st_mtim.tv_nsec != 0 || info.st_ctim.tv_nsec != 0;
    return fine ? 100'000'000 : 2'000'000'000;
}

// Equal values of the same kinds throughout. JSON's own equality takes 3 and 3.0 as one value, but
// they are an integer and a real to whoever reads them back.
bool sameValue(const nlohmann::json &a, const nlohmann::json &b) {
    if (a.is_number_float() != b.is_number_float() || a.type_name() != b.type_name() || a.size() != b.size())
        return false;
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameValue(a[i], b[i]))
                return false;
        return true;
    }
    if (a.is_object()) {
        for (const auto &[k, v] : a.items()) {
            const auto other = b.find(k);
            if (other == b.end() || !sameValue(v, *other))
                return false;
        }
        return true;
    }
    return a == b;
}

// Holds an exclusive lock on a file for its lifetime. The lock file is opened only as a regular file
// of its own: never through a link planted under its name (which would create the file it names).
class FileLock {
public:
    explicit FileLock(const fs::path &path)
        : m_fd(
              ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600)) {
        struct stat info {};
        if (!m_fd || ::fstat(m_fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            m_error = !m_fd || !S_ISREG(info.st_mode) ? (m_fd ? EINVAL : errno) : errno;
            m_fd.reset();
            return;
        }
        while (::flock(m_fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_error = errno;
                m_fd.reset();
                return;
            }
        }
    }
    // Closing releases the lock.
    bool locked() const { return bool(m_fd); }
    int error() const { return m_error; }

private:
    FileDescriptor m_fd;
    int m_error = 0;
};

} // namespace

namespace {

// The bytes of a data value's own file; nothing when it is gone, not a regular file or too large.
std::optional<std::vector<std::uint8_t>> readDataFile(const fs::path &file) {
    auto bytes = careful::read(file, {.maxSize = SettingsStore::kMaxDataFileSize, .followLinks = false});
    if (!bytes)
        return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Writes `bytes` to a new file of a name of its own beside `settings`, durably; its name.
Result<std::string, std::string> writeDataFile(const fs::path &settings,
                                               const nlohmann::json::binary_t &bytes) {
    static std::atomic<std::uint64_t> serial{0};
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[33];
        std::snprintf(suffix, sizeof suffix, "%08x%08x%016llx", random(), random(),
                      static_cast<unsigned long long>(++serial));
        const std::string name = dataFilePrefix(settings) + suffix;
        const fs::path file = settings.parent_path() / name;
        auto written =
            durable::write(file, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                           {.newMode = 0600, .followLinks = false, .noReplace = true});
        if (!written && written.error().error == EEXIST && written.error().step == durable::Step::rename)
            continue;
        if (!written)
            return fail(written.error().text());
        if (written->folderSyncError != 0)
            TW_ERROR("settings: the folder of " + file.string() +
                     " could not be synced: " + errorText(written->folderSyncError));
        return name;
    }
    return fail(settings.string() + ": no free name for a data value's file");
}

// Removes the data values' files beside `settings` that `doc` does not name. Called with the
// settings' lock held: no writer is between writing such a file and naming it.
void removeUnnamedDataFiles(const fs::path &settings, const nlohmann::json &doc) {
    std::set<std::string> named;
    for (const auto &[k, v] : doc.items())
        if (const auto name = dataFileName(v))
            named.insert(*name);
    const std::string prefix = dataFilePrefix(settings);
    std::error_code ec;
    for (fs::directory_iterator it(settings.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && !named.contains(name) && ::unlink(it->path().c_str()) != 0) {
            // Read before anything else may change it.
            const int error = errno;
            TW_ERROR("settings: the data file " + it->path().string() +
                     " could not be removed: " + errorText(error));
        }
    }
}

} // namespace

SettingsStore::SettingsStore(std::filesystem::path file) : m_file(std::move(file)) {}

namespace {

bool sameFile(std::uint64_t device, std::uint64_t inode, std::uint64_t size, std::int64_t modified,
              std::int64_t changed, const struct stat &i) {
    return device == static_cast<std::uint64_t>(i.st_dev) && inode == static_cast<std::uint64_t>(i.st_ino) &&
           size == static_cast<std::uint64_t>(i.st_size) && modified == nanoseconds(i.st_mtim) &&
           changed == nanoseconds(i.st_ctim);
}

const std::shared_ptr<const nlohmann::json> &emptyDocument() {
    static const auto empty = std::make_shared<const nlohmann::json>(nlohmann::json::object());
    return empty;
}

// Whether every text of a value (its strings and its objects' keys) is UTF-8, as a JSON text must
// be: a value that is not could not be written (walked without recursion).
bool allTextUTF8(const nlohmann::json &value) {
    std::vector<const nlohmann::json *> stack{&value};
    while (!stack.empty()) {
        const nlohmann::json *node = stack.back();
        stack.pop_back();
        if (node->is_string() && !isValidUTF8(node->get_ref<const std::string &>()))
            return false;
        if (node->is_object())
            for (const auto &[name, child] : node->items()) {
                if (!isValidUTF8(name))
                    return false;
                stack.push_back(&child);
            }
        else if (node->is_array())
            for (const auto &child : *node)
                stack.push_back(&child);
    }
    return true;
}

} // namespace

std::optional<SettingsStore::Cached> SettingsStore::current(std::string &error) const {
    const std::int64_t now = nowNanoseconds();
    const auto same = [](const Cached &c, const struct stat &i) {
        return sameFile(c.device, c.inode, c.size, c.modified, c.changed, i);
    };
    struct stat info {};
    if (::stat(m_file.c_str(), &info) != 0) {
        if (errno != ENOENT)
            error = fileError(m_file, errno);
        m_cache.reset();
        return std::nullopt;
    }
    if (m_cache && m_cache->trusted && same(*m_cache, info))
        return m_cache;
    Loaded loaded = loadDocument(m_file);
    if (!loaded.opened) {
        if (loaded.status == Load::unreadable)
            error = fileError(m_file, loaded.error);
        m_cache.reset();
        return std::nullopt;
    }
    if (loaded.status == Load::corrupt && !(m_cache && same(*m_cache, loaded.info)))
        TW_ERROR("settings file " + m_file.string() + " " + loaded.why + "; its values are not used");
    const auto &i = loaded.info;
    const std::int64_t lastChange = std::max(nanoseconds(i.st_mtim), nanoseconds(i.st_ctim));
    ++m_fileReads;
    m_cache =
        Cached{static_cast<std::uint64_t>(i.st_dev),
               static_cast<std::uint64_t>(i.st_ino),
               static_cast<std::uint64_t>(i.st_size),
               nanoseconds(i.st_mtim),
               nanoseconds(i.st_ctim),
               loaded.status == Load::ok ? std::make_shared<const nlohmann::json>(std::move(loaded.document))
                                         : emptyDocument(),
               loaded.status == Load::ok ? std::string() : loaded.why,
               now - lastChange > changeMargin(i)};
    return m_cache;
}

// The one thread that writes what the stores were set, in the order they asked, and the hold on it.
class SettingsWriter {
public:
    // Process-wide, as the settings files are the process's; made on first use and never taken apart
    // (its thread may be waiting while the process exits: what it holds is written by flushAll).
    static SettingsWriter &shared() {
        static SettingsWriter *writer = [] {
            // A process that ends by returning from main (or calling exit()) without flushAll loses
            // nothing it set.
            std::atexit([] { SettingsStore::flushAll(); });
            return new SettingsWriter;
        }();
        return *writer;
    }

    void ask(std::weak_ptr<SettingsStore> store) {
        std::lock_guard lock(m_mutex);
        const bool asked = std::any_of(m_queue.begin(), m_queue.end(), [&](const auto &other) {
            return !other.owner_before(store) && !store.owner_before(other);
        });
        if (!asked)
            m_queue.push_back(std::move(store));
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_wake.notify_one();
    }

    std::vector<std::weak_ptr<SettingsStore>> waiting() {
        std::lock_guard lock(m_mutex);
        return {m_queue.begin(), m_queue.end()};
    }

    void hold(bool held) {
        std::lock_guard lock(m_mutex);
        m_held += held ? 1 : -1;
        m_wake.notify_one();
    }

private:
    void run() {
        nameThisThread("tw-settings");
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_queue.empty() && m_held == 0; });
            const std::weak_ptr<SettingsStore> next = m_queue.front();
            lock.unlock();
            bool more = false;
            if (auto store = next.lock()) {
                if (auto flushed = store->flush(); !flushed)
                    TW_ERROR("settings write error: " + flushed.error());
                more = store->hasPending();
            }
            lock.lock();
            // Only this thread takes from the queue: the front is still the store just written.
            m_queue.pop_front();
            if (more)
                m_queue.push_back(next);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::weak_ptr<SettingsStore>> m_queue;
    int m_held = 0;
    std::thread m_thread;
};

std::optional<nlohmann::json> SettingsStore::read(const std::string &key) const {
    {
        std::lock_guard lock(m_pendingMutex);
        if (const auto set = m_pending.find(key); set != m_pending.end())
            return set->second.value;
    }
    std::shared_ptr<const nlohmann::json> doc;
    {
        std::lock_guard lock(m_mutex);
        std::string error;
        const auto now = current(error);
        if (!now)
            return std::nullopt;
        doc = now->document;
    }
    auto it = doc->find(key);
    if (it == doc->end())
        return std::nullopt;
    if (const auto name = dataFileName(*it)) {
        auto bytes = readDataFile(m_file.parent_path() / *name);
        if (!bytes)
            return std::nullopt;
        return nlohmann::json{{plist::kDataTag, nlohmann::json::binary(std::move(*bytes))}};
    }
    return *it;
}

std::uint64_t SettingsStore::fileReads() const {
    std::lock_guard lock(m_mutex);
    return m_fileReads;
}

std::uint64_t SettingsStore::fileWrites() const {
    return m_fileWrites.load();
}

std::optional<std::string> SettingsStore::refusal(const std::string &key,
                                                  const std::optional<nlohmann::json> &value) {
    // The file must stay readable: a value that would nest the document deeper than a read accepts
    // is refused, not written.
    if (value && !jsonValueDepthWithin(*value, kMaxJsonDepth - 1))
        return "the value for " + key + " is " + tooDeepText(kMaxJsonDepth - 1);
    // Nor is text that is not UTF-8, which no JSON text may hold.
    if (!isValidUTF8(key))
        return std::string("a key that is not UTF-8 is not stored");
    if (value && !allTextUTF8(*value))
        return "the value for " + key + " is not stored: it holds text that is not UTF-8";
    return std::nullopt;
}

namespace {
std::atomic<std::uint64_t> g_valuesSet{0};
} // namespace

std::uint64_t SettingsStore::valuesSetInProcess() {
    return g_valuesSet.load();
}

void SettingsStore::set(const std::string &key, std::optional<nlohmann::json> value) {
    if (const auto refused = refusal(key, value)) {
        TW_ERROR("settings write error: " + *refused);
        return;
    }
    ++g_valuesSet;
    if (value && !largeData(*value))
        inlineNestedData(*value);
    {
        std::lock_guard lock(m_pendingMutex);
        m_pending[key] = {std::move(value), ++m_serial};
    }
    auto self = weak_from_this();
    if (self.expired()) {
        if (auto flushed = flush(); !flushed)
            TW_ERROR("settings write error: " + flushed.error());
        return;
    }
    SettingsWriter::shared().ask(std::move(self));
}

Result<void, std::string> SettingsStore::write(const std::string &key, std::optional<nlohmann::json> value) {
    if (const auto refused = refusal(key, value))
        return fail(*refused);
    if (value && !largeData(*value))
        inlineNestedData(*value);
    // Set with the write taken, so that the write that carries the value, and says how it went, is
    // this one (never the writer's, under way).
    std::lock_guard writing(m_writeMutex);
    {
        std::lock_guard lock(m_pendingMutex);
        m_pending[key] = {std::move(value), ++m_serial};
    }
    return writePending();
}

bool SettingsStore::hasPending() const {
    std::lock_guard lock(m_pendingMutex);
    return !m_pending.empty();
}

Result<void, std::string> SettingsStore::flush() {
    std::lock_guard writing(m_writeMutex);
    return writePending();
}

Result<void, std::string> SettingsStore::writePending() {
    Entries entries;
    {
        std::lock_guard lock(m_pendingMutex);
        entries = m_pending;
    }
    if (entries.empty())
        return {};
    auto written = writeEntries(entries);
    // Written or failed, these values are the file's business now; those set again meanwhile wait for
    // the next write.
    {
        std::lock_guard lock(m_pendingMutex);
        for (const auto &[key, entry] : entries)
            if (const auto it = m_pending.find(key);
                it != m_pending.end() && it->second.serial == entry.serial)
                m_pending.erase(it);
    }
    return written;
}

SettingsStore::~SettingsStore() {
    if (!hasPending())
        return;
    if (auto flushed = flush(); !flushed)
        TW_ERROR("settings write error: " + flushed.error());
}

Result<void, std::string> SettingsStore::writeEntries(Entries entries) {
    std::error_code ec;
    const fs::path folder = m_file.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec)
            return fail(folder.string() + ": " + ec.message());
    }
    FileLock lock(fs::path(m_file).concat(".lock"));
    if (!lock.locked())
        return fail(fileError(fs::path(m_file).concat(".lock"), lock.error()));
    // What a writer killed half-way left beside the file is nobody's (checked once per store).
    if (!m_leftoversRemoved.exchange(true))
        durable::removeLeftovers(folder);
    // Under the file lock the file is what the last writer left; it is read again unless it is the
    // one this store read or wrote last.
    std::lock_guard cacheLock(m_mutex);
    std::string error;
    const auto now = current(error);
    if (!error.empty())
        return fail(error);
    nlohmann::json doc = nlohmann::json::object();
    if (now && !now->corruption.empty()) {
        // Whatever was there is kept for the user; the settings start afresh.
        auto aside = fs::path(m_file).concat(".corrupt-" + std::to_string(std::time(nullptr)));
        fs::rename(m_file, aside, ec);
        if (ec)
            return fail(m_file.string() + ": " + ec.message());
        TW_ERROR("settings file " + now->corruption + ", kept as " + aside.string());
        m_cache.reset();
    } else if (now) {
        doc = *now->document;
    }
    // Large data goes to a file of its own first; the settings then name it.
    std::vector<fs::path> written;
    const auto forget = [&](Result<void, std::string> failed) {
        for (const auto &file : written)
            ::unlink(file.c_str());
        return failed;
    };
    bool changes = false, hadDataFile = false;
    for (auto &[key, entry] : entries) {
        auto &value = entry.value;
        const auto stored = doc.find(key);
        if (value ? stored != doc.end() && sameValue(*stored, *value) : stored == doc.end())
            continue; // nothing changes
        changes = true;
        hadDataFile = hadDataFile || (stored != doc.end() && dataFileName(*stored));
        if (value) {
            if (const auto *bytes = largeData(*value)) {
                auto name = writeDataFile(m_file, *bytes);
                if (!name)
                    return forget(fail(name.error()));
                written.push_back(m_file.parent_path() / *name);
                value = nlohmann::json{{plist::kDataFileTag, *name}};
            }
        }
        if (value)
            doc[key] = std::move(*value);
        else
            doc.erase(key);
    }
    if (!changes)
        return {}; // the file stays as it is

    // Every text in the document is UTF-8 (what was read was parsed, what is added was checked):
    // it is written whole.
    std::string text = doc.dump(2) + "\n";
    // A file this store would refuse to read is never written: indented past the limit, the
    // document is written without indentation, and refused when it is too large even so (the file
    // keeps what it holds).
    if (text.size() > kMaxFileSize)
        text = doc.dump() + "\n";
    if (text.size() > kMaxFileSize) {
        std::string keys;
        for (const auto &[key, entry] : entries)
            keys += (keys.empty() ? "" : ", ") + key;
        return forget(fail((entries.size() == 1 ? "the value for " : "the values for ") + keys +
                           (entries.size() == 1 ? " is" : " are") + " not stored: the settings would be " +
                           std::to_string(text.size()) + " bytes, over the " +
                           std::to_string(kMaxFileSize >> 20) + " MB a settings file may hold"));
    }
    // A settings file that is a link (a dotfile manager's) is written through and stays a link.
    auto replaced = durable::write(m_file, text, {.newMode = 0600});
    if (!replaced)
        return forget(fail(replaced.error().text()));
    if (!replaced->inPlace.empty())
        TW_INFO("settings: " + m_file.string() + " written in place: " + replaced->inPlace);
    ++m_fileWrites;
    if (replaced->folderSyncError != 0)
        TW_ERROR("settings: " + m_file.string() +
                 " written, but its folder could not be synced: " + errorText(replaced->folderSyncError));
    // The value replaced or removed had a file of its own: no longer named, it goes (with any a
    // writer that stopped half-way left).
    if (hadDataFile || !written.empty())
        removeUnnamedDataFiles(m_file, doc);
    // What was just written is known: the next read needs the file only when it changed since (no
    // other writer can have replaced it: the lock is held).
    struct stat info {};
    if (::stat(m_file.c_str(), &info) == 0)
        m_cache = Cached{static_cast<std::uint64_t>(info.st_dev),
                         static_cast<std::uint64_t>(info.st_ino),
                         static_cast<std::uint64_t>(info.st_size),
                         nanoseconds(info.st_mtim),
                         nanoseconds(info.st_ctim),
                         std::make_shared<const nlohmann::json>(std::move(doc)),
                         {},
                         true};
    else
        m_cache.reset();
    return {};
}

void SettingsStore::flushAll() {
    for (const auto &waiting : SettingsWriter::shared().waiting())
        if (auto store = waiting.lock())
            if (auto flushed = store->flush(); !flushed)
                TW_ERROR("settings write error: " + flushed.error());
}

SettingsStore::HeldWrites::HeldWrites() {
    SettingsWriter::shared().hold(true);
}

SettingsStore::HeldWrites::~HeldWrites() {
    SettingsWriter::shared().hold(false);
}

void SettingsClient::store(const std::string &key, std::optional<nlohmann::json> value) const {
    m_store->set(key, std::move(value));
}

} // namespace tw
