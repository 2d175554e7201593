// A typed settings file shared by processes: property-list values kept with their kind in a JSON
// file, read again whenever it changed and replaced atomically under a file lock on every write, so
// two processes see each other's writes at once. The base of AppGroupClient and UserDefaultsClient.
#pragma once

#include "base/Result.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tw {

// Raw bytes as a settings value (text is std::string).
struct Data {
    std::string bytes;
    bool operator==(const Data &) const = default;
};

using SettingsDate = std::chrono::system_clock::time_point; // stored to the microsecond

// Any stored value, whatever its kind (get<PlistValue> reads it as it is).
struct PlistValue {
    nlohmann::json tagged;
    bool operator==(const PlistValue &) const = default;
};

// A key is anything with a text `rawValue`: a member rawValue(), or a free rawValue(key) found by
// argument lookup (for enumerations). Two key types with the same text address the same value.
template <class K>
concept MemberRawValue = requires(const K &k) {
    { k.rawValue() } -> std::convertible_to<std::string_view>;
};
template <class K>
concept FreeRawValue = requires(const K &k) {
    { rawValue(k) } -> std::convertible_to<std::string_view>;
};
template <class K>
concept SettingsKey = MemberRawValue<K> || FreeRawValue<K>;
template <class K>
concept AppGroupClientKey = SettingsKey<K>;
template <class K>
concept UserDefaultsClientKey = SettingsKey<K>;

template <SettingsKey K> std::string keyText(const K &key) {
    if constexpr (MemberRawValue<K>)
        return std::string(std::string_view(key.rawValue()));
    else
        return std::string(std::string_view(rawValue(key)));
}

// The stored JSON form of each kind: text, Boolean, integer and real as JSON's own; data as
// {"$data": base64}, a date as {"$date": microseconds since 1970}; arrays as arrays; dictionaries as
// objects ({"$dict": {...}} when a dictionary's one key would look like a tag). Data of more than
// kInlineData bytes is held as {"$data": <JSON binary>} in memory and stored in a file of its own
// beside the settings file, the settings naming it ({"$dataFile": name}); a read gives it back as
// {"$data": <JSON binary>}.
namespace plist {

inline constexpr std::size_t kInlineData = 256 * 1024;

nlohmann::json encodeData(const Data &data);
nlohmann::json encodeDate(SettingsDate date);
nlohmann::json encodeDictionary(nlohmann::json object);
std::optional<Data> decodeData(const nlohmann::json &value);
std::optional<SettingsDate> decodeDate(const nlohmann::json &value);
// The dictionary's entries when `value` is a dictionary (not a tagged data or date).
const nlohmann::json *dictionaryEntries(const nlohmann::json &value);

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class T> struct IsMap<std::map<std::string, T>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

template <class T> nlohmann::json encode(const T &value) {
    if constexpr (std::is_same_v<T, PlistValue>) {
        return value.tagged;
    } else if constexpr (std::is_same_v<T, bool>) {
        return nlohmann::json(value);
    } else if constexpr (std::is_integral_v<T>) {
        return nlohmann::json(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return nlohmann::json(static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<T, std::string_view>) {
        return nlohmann::json(std::string(std::string_view(value)));
    } else if constexpr (std::is_same_v<T, Data>) {
        return encodeData(value);
    } else if constexpr (std::is_same_v<T, SettingsDate>) {
        return encodeDate(value);
    } else if constexpr (IsVector<T>::value) {
        auto array = nlohmann::json::array();
        for (const auto &element : value)
            array.push_back(encode(element));
        return array;
    } else if constexpr (IsMap<T>::value) {
        auto object = nlohmann::json::object();
        for (const auto &[k, v] : value)
            object[k] = encode(v);
        return encodeDictionary(std::move(object));
    } else {
        static_assert(sizeof(T) == 0, "not a property-list value");
    }
}

// Whether a double holds exactly a value of integer type I.
template <class I> bool exactInteger(double d, I &out) {
    if (!std::isfinite(d) || std::trunc(d) != d)
        return false;
    if (d < static_cast<double>(std::numeric_limits<I>::min()) ||
        d >= std::ldexp(1.0, std::numeric_limits<I>::digits))
        return false;
    out = static_cast<I>(d);
    return true;
}

// The stored value read as T, by the rules of numbers: a number reads as a Boolean only when it
// is 0 or 1, as an integer only when it is whole and fits, as a real only when exact; a Boolean
// reads as 0 or 1. Text, data and dates read only as themselves.
template <class T> std::optional<T> decode(const nlohmann::json &value) {
    using nlohmann::json;
    if constexpr (std::is_same_v<T, PlistValue>) {
        return PlistValue{value};
    } else if constexpr (std::is_same_v<T, bool>) {
        if (value.is_boolean())
            return value.get<bool>();
        if (value.is_number_integer()) {
            if (value.is_number_unsigned()) {
                auto u = value.get<std::uint64_t>();
                if (u <= 1)
                    return u == 1;
            } else {
                auto i = value.get<std::int64_t>();
                if (i == 0 || i == 1)
                    return i == 1;
            }
            return std::nullopt;
        }
        if (value.is_number_float()) {
            double d = value.get<double>();
            if (d == 0.0 || d == 1.0)
                return d == 1.0;
        }
        return std::nullopt;
    } else if constexpr (std::is_integral_v<T>) {
        if (value.is_boolean())
            return static_cast<T>(value.get<bool>() ? 1 : 0);
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return static_cast<T>(u);
            return std::nullopt;
        }
        if (value.is_number_integer()) {
            auto i = value.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
                    return std::nullopt;
            } else {
                if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
                    return std::nullopt;
            }
            return static_cast<T>(i);
        }
        if (value.is_number_float()) {
            T out{};
            if (exactInteger<T>(value.get<double>(), out))
                return out;
        }
        return std::nullopt;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (value.is_boolean())
            return static_cast<T>(value.get<bool>() ? 1 : 0);
        if (value.is_number_float()) {
            double d = value.get<double>();
            T t = static_cast<T>(d);
            if (static_cast<double>(t) == d || d != d)
                return t;
            return std::nullopt;
        }
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            T t = static_cast<T>(u);
            if (t < std::ldexp(T(1), 64) && static_cast<std::uint64_t>(t) == u)
                return t;
            return std::nullopt;
        }
        if (value.is_number_integer()) {
            auto i = value.get<std::int64_t>();
            T t = static_cast<T>(i);
            if (t >= -std::ldexp(T(1), 63) && t < std::ldexp(T(1), 63) && static_cast<std::int64_t>(t) == i)
                return t;
            return std::nullopt;
        }
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (value.is_string())
            return value.get<std::string>();
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, Data>) {
        return decodeData(value);
    } else if constexpr (std::is_same_v<T, SettingsDate>) {
        return decodeDate(value);
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array())
            return std::nullopt;
        T out;
        for (const auto &element : value) {
            auto e = decode<typename T::value_type>(element);
            if (!e)
                return std::nullopt;
            out.push_back(std::move(*e));
        }
        return out;
    } else if constexpr (IsMap<T>::value) {
        const json *entries = dictionaryEntries(value);
        if (!entries)
            return std::nullopt;
        T out;
        for (const auto &[k, v] : entries->items()) {
            auto e = decode<typename T::mapped_type>(v);
            if (!e)
                return std::nullopt;
            out.emplace(k, std::move(*e));
        }
        return out;
    } else if constexpr (IsOptional<T>::value) {
        auto inner = decode<typename T::value_type>(value);
        if (!inner)
            return std::nullopt;
        return T(std::move(*inner));
    } else {
        static_assert(sizeof(T) == 0, "not a property-list value");
    }
}

} // namespace plist

// One settings file. Reads never lock (writers replace the file in one rename); writers take an
// exclusive lock on "<file>.lock" and start from the file as it is under the lock, so concurrent
// writers, in this process or another, never lose each other's keys. Any thread.
//
// A value set is seen by every read of the store at once and written soon by the settings' writer,
// a thread of its own ("tw-settings"), never by the thread that set it: the values set while a write
// runs go in the next one, so many values set one after the other make a few writes, not one each.
// While writes are held (HeldWrites, the application's start) nothing is written but on asking
// (flush, write). What was set is written at the latest by flushAll (the quit, an ending signal, the
// process's exit) or the store's end.
//
// Only a regular file (or a link to one) of at most kMaxFileSize bytes, holding a JSON object nested
// no deeper than kMaxJsonDepth, is read; anything else is corrupt. The store keeps the document it
// read or wrote last and reads the file again only when the file's identity, size or times differ
// from that one's (a stat, no read); a file read just after it changed is read again next time, as
// a second change within the file system's time resolution would not show.
class SettingsStore : public std::enable_shared_from_this<SettingsStore> {
public:
    static constexpr std::uintmax_t kMaxFileSize = 16u << 20;
    // A data value's own file (see plist): read only while a regular file of at most this size.
    static constexpr std::uintmax_t kMaxDataFileSize = std::uintmax_t(1) << 30;

    // A store that is not held by a shared_ptr writes each value on the thread that sets it.
    explicit SettingsStore(std::filesystem::path file);
    // Writes what was set and is not written yet.
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;
    const std::filesystem::path &file() const { return m_file; }

    // The value set last, or else the stored one, or nothing (also when the file is missing,
    // unreadable or corrupt).
    std::optional<nlohmann::json> read(const std::string &key) const;
    // Sets `value` under `key`, or removes the key when it is absent, for every read at once, and has
    // it written soon (see above). A value write() would refuse is refused (logged) and not set; a
    // write that fails is logged, and its values are no longer set (reads see the file again).
    void set(const std::string &key, std::optional<nlohmann::json> value);
    // Stores `value` under `key`, or removes the key when it is absent, now, with whatever else was set
    // and is not written yet; the file is left as it is when that changes nothing. A corrupt file is
    // kept aside as "<file>.corrupt-<time>" before a new one is written. A value nested too deeply to
    // be read back, holding text that is not UTF-8, or that would make the file larger than
    // kMaxFileSize (even written without indentation) is refused, and the file keeps what it holds. A
    // failed write leaves no temporary file. Large data goes to a file of its own (written and synced
    // before the settings name it); the file of the value replaced or removed, and any the settings no
    // longer name, are removed after.
    Result<void, std::string> write(const std::string &key, std::optional<nlohmann::json> value);
    // Writes now, on the calling thread, what was set and is not written yet (after a write under way
    // on the writer); why it failed, if it did.
    Result<void, std::string> flush();
    // flush() of every store of the process holding values not written yet, whatever holds writes:
    // at the quit, and when the process is asked to end. Any thread.
    static void flushAll();

    // While one lives, the writer writes nothing (values set wait, seen by reads), so that what is set
    // together, the defaults a new profile gets at the start, is one write. Any thread.
    class HeldWrites {
    public:
        HeldWrites();
        // The values set meanwhile are written (by the writer).
        ~HeldWrites();
        HeldWrites(const HeldWrites &) = delete;
        HeldWrites &operator=(const HeldWrites &) = delete;
    };

    // How many values the process's stores were set or removed so far (a counter: a caller that
    // holds writes sees whether setting has gone quiet). Any thread.
    static std::uint64_t valuesSetInProcess();

    // How many times this store has read its file so far, and written it.
    std::uint64_t fileReads() const;
    std::uint64_t fileWrites() const;

private:
    // The file's document as last read or written here, with the file's identity, size and times
    // then, and whether it may be used again without reading.
    struct Cached {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified = 0, changed = 0;         // nanoseconds since 1970
        std::shared_ptr<const nlohmann::json> document; // an empty object when the file is corrupt
        std::string corruption;                         // what makes it corrupt; empty when it is not
        bool trusted = false;
    };
    // A value set and not written yet (none: the key removed), numbered in the order set.
    struct Pending {
        std::optional<nlohmann::json> value;
        std::uint64_t serial = 0;
    };
    using Entries = std::map<std::string, Pending>;
    // What the file holds now (m_mutex held): the cached document while the file is still the one
    // read or written last, else what a fresh read gives. Nothing when the file is missing; `error`
    // says why when it cannot be read.
    std::optional<Cached> current(std::string &error) const;
    // Why `value` may not be stored under `key`; none when it may.
    static std::optional<std::string> refusal(const std::string &key,
                                              const std::optional<nlohmann::json> &value);
    // Writes what was set and is not written yet (m_writeMutex held).
    Result<void, std::string> writePending();
    // Writes `entries` into the file in one go (m_writeMutex held).
    Result<void, std::string> writeEntries(Entries entries);
    bool hasPending() const;

    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    mutable std::optional<Cached> m_cache;
    mutable std::uint64_t m_fileReads = 0;
    std::atomic<std::uint64_t> m_fileWrites{0};
    // One write of this store at a time, in this process.
    std::mutex m_writeMutex;
    // The values set and not written yet, read before the file.
    mutable std::mutex m_pendingMutex;
    Entries m_pending;
    std::uint64_t m_serial = 0;
    // Whether the temporaries a killed writer left beside the file were looked for.
    std::atomic<bool> m_leftoversRemoved{false};

    friend class SettingsWriter;
};

// The four settings operations over one store, shared by the two clients.
class SettingsClient {
public:
    explicit SettingsClient(std::shared_ptr<SettingsStore> store) : m_store(std::move(store)) {}

    // Stores `value` (any property-list kind) under the key's text; an absent value removes it. Seen
    // by this process's reads at once, written to the file soon, away from the calling thread.
    template <class T, SettingsKey K> void set(const T &value, const K &key) const {
        if constexpr (plist::IsOptional<T>::value) {
            if (!value)
                return remove(key);
            return set(*value, key);
        } else {
            store(keyText(key), plist::encode(value));
        }
    }
    template <SettingsKey K> void set(std::nullopt_t, const K &key) const { remove(key); }

    // What is stored under the key when it reads as T (see plist::decode), else `fallback`.
    template <class T, SettingsKey K> T get(const K &key, T fallback) const {
        auto stored = m_store->read(keyText(key));
        if (!stored)
            return fallback;
        auto value = plist::decode<T>(*stored);
        return value ? std::move(*value) : std::move(fallback);
    }
    template <SettingsKey K> std::string get(const K &key, const char *fallback) const {
        return get<std::string>(key, std::string(fallback));
    }

    template <SettingsKey K> void remove(const K &key) const { store(keyText(key), std::nullopt); }

    // As set() and remove(), written now (the calling thread waits for the disk), for a caller that
    // must know whether the value is on disk (the accept record): the failure is returned (and not
    // logged) rather than logged.
    template <class T, SettingsKey K>
    Result<void, std::string> setChecked(const T &value, const K &key) const {
        return m_store->write(keyText(key), plist::encode(value));
    }
    template <SettingsKey K> Result<void, std::string> removeChecked(const K &key) const {
        return m_store->write(keyText(key), std::nullopt);
    }

    // Whether anything, of any kind, is stored under the key.
    template <SettingsKey K> bool exist(const K &key) const {
        return m_store->read(keyText(key)).has_value();
    }

    // Writes now what was set and is not written yet.
    Result<void, std::string> flush() const { return m_store->flush(); }

    const std::shared_ptr<SettingsStore> &settingsStore() const { return m_store; }

private:
    void store(const std::string &key, std::optional<nlohmann::json> value) const;
    std::shared_ptr<SettingsStore> m_store;
};

} // namespace tw
