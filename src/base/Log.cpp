/*
 * Implements the logging front end. A Logger checks the level against its handler and passes a
 * Record of borrowed views to that handler. HandlerBase keeps a level, a metadata map and the
 * map's printed form under one mutex, reprinting the map on each metadata write. MultiplexHandler
 * fans each call out to its handlers, and DefaultHandler writes lines to standard error. A
 * process-wide slot holds the factory that bootstrap() installs once; every Logger made without an
 * explicit handler reads it.
 */
#include "base/Log.h"

#include <cstdio>

namespace tw::log {

const char *levelName(Level level) {
    switch (level) {
    case Level::trace:
        return "trace";
    case Level::debug:
        return "debug";
    case Level::info:
        return "info";
    case Level::notice:
        return "notice";
    case Level::warning:
        return "warning";
    case Level::error:
        return "error";
    case Level::critical:
        return "critical";
    }
    // Reached only for a value outside the listed enumerators, such as one made by a cast.
    return "info";
}

// For {"a":"1","b":"2"} the loop gives "a=1 b=2". The blank goes only between pairs, so there is
// none at either end.
std::string printMetadata(const Metadata &metadata) {
    std::string out;
    for (const auto &[key, value] : metadata) {
        if (!out.empty())
            out += ' ';
        out += key;
        out += '=';
        out += value;
    }
    return out;
}

// "ui/Window.cpp" gives "ui", and "main.cpp" gives "n/a". The result views into the caller's
// string.
std::string_view sourceOf(std::string_view fileId) {
    auto slash = fileId.find('/');
    if (slash == std::string_view::npos)
        return "n/a";
    return fileId.substr(0, slash);
}

Level HandlerBase::logLevel() const {
    std::lock_guard lock(m_mutex);
    return m_level;
}

void HandlerBase::setLogLevel(Level level) {
    std::lock_guard lock(m_mutex);
    m_level = level;
}

Metadata HandlerBase::metadata() const {
    std::lock_guard lock(m_mutex);
    return m_metadata;
}

void HandlerBase::setMetadata(Metadata metadata) {
    std::lock_guard lock(m_mutex);
    m_metadata = std::move(metadata);
    recomputePretty();
}

std::optional<std::string> HandlerBase::metadataValue(const std::string &key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_metadata.find(key);
    if (it == m_metadata.end())
        return std::nullopt;
    return it->second;
}

void HandlerBase::setMetadataValue(const std::string &key, std::optional<std::string> value) {
    std::lock_guard lock(m_mutex);
    if (value)
        m_metadata[key] = std::move(*value);
    else
        m_metadata.erase(key);
    recomputePretty();
}

std::optional<std::string> HandlerBase::prettyMetadata() const {
    std::lock_guard lock(m_mutex);
    return m_pretty;
}

// Callers hold m_mutex. An emptied map resets the cache to absent, so prettyMetadata() never
// returns "".
void HandlerBase::recomputePretty() {
    if (m_metadata.empty())
        m_pretty.reset();
    else
        m_pretty = printMetadata(m_metadata);
}

std::optional<std::string> HandlerBase::effectiveMetadata(const Record &record) const {
    std::lock_guard lock(m_mutex);
    if (!record.metadata || record.metadata->empty())
        return m_pretty;
    // insert() skips keys already present, so the record's values win. A record {a:1} over a
    // handler {a:2,b:3} prints "a=1 b=3".
    Metadata merged = *record.metadata;
    merged.insert(m_metadata.begin(), m_metadata.end()); // keeps the record's values
    if (merged.empty())
        return std::nullopt;
    return printMetadata(merged);
}

MultiplexHandler::MultiplexHandler(std::vector<std::shared_ptr<Handler>> handlers)
    : m_handlers(std::move(handlers)) {}

Level MultiplexHandler::logLevel() const {
    // Starting at the least verbose level and taking the minimum yields the most verbose handler's
    // level. With no handlers the result is critical.
    Level most = Level::critical;
    for (const auto &h : m_handlers)
        most = std::min(most, h->logLevel());
    return most;
}

void MultiplexHandler::setLogLevel(Level level) {
    for (const auto &h : m_handlers)
        h->setLogLevel(level);
}

Metadata MultiplexHandler::metadata() const {
    Metadata all;
    for (const auto &h : m_handlers) {
        auto m = h->metadata();
        // For a key held by several handlers, the first handler's value is kept.
        all.insert(m.begin(), m.end());
    }
    return all;
}

void MultiplexHandler::setMetadata(Metadata metadata) {
    for (const auto &h : m_handlers)
        h->setMetadata(metadata);
}

std::optional<std::string> MultiplexHandler::metadataValue(const std::string &key) const {
    for (const auto &h : m_handlers)
        if (auto v = h->metadataValue(key))
            return v;
    return std::nullopt;
}

void MultiplexHandler::setMetadataValue(const std::string &key, std::optional<std::string> value) {
    for (const auto &h : m_handlers)
        h->setMetadataValue(key, value);
}

void MultiplexHandler::log(const Record &record) {
    for (const auto &h : m_handlers)
        if (record.level >= h->logLevel())
            h->log(record);
}

void DefaultHandler::log(const Record &record) {
    // The whole line is built first and written with one fwrite, then flushed so it shows at once.
    std::string line = levelName(record.level);
    line += ' ';
    line += m_label;
    line += " : ";
    line += record.message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

namespace {
// Made on first use and never destroyed: a logger may be made during static initialisation, or
// by a thread while the process ends.
struct FactorySlot {
    std::mutex mutex;
    HandlerFactory factory;
    bool bootstrapped = false;
};
FactorySlot &slot() {
    // Function-local static initialisation is thread-safe. The object is never deleted, so the
    // slot outlives static destruction.
    static auto *instance = new FactorySlot;
    return *instance;
}
} // namespace

bool bootstrap(HandlerFactory factory) {
    FactorySlot &global = slot();
    std::lock_guard lock(global.mutex);
    if (global.bootstrapped)
        return false;
    global.bootstrapped = true;
    global.factory = std::move(factory);
    return true;
}

Logger::Logger(std::string label) : m_label(std::move(label)) {
    HandlerFactory factory;
    {
        FactorySlot &global = slot();
        std::lock_guard lock(global.mutex);
        // The factory is copied under the lock and called after it is released. A factory that
        // itself constructs a Logger would otherwise lock this non-recursive mutex twice.
        factory = global.factory;
    }
    if (factory)
        m_handler = factory(m_label);
    // A factory that returns null also falls back to the default handler.
    if (!m_handler)
        m_handler = std::make_shared<DefaultHandler>(m_label);
}

Logger::Logger(std::string label, std::shared_ptr<Handler> handler)
    : m_label(std::move(label)), m_handler(std::move(handler)) {}

void Logger::log(Level level, std::string_view message, const Metadata *metadata, std::string_view fileId,
                 std::string_view function, unsigned line) const {
    if (!enabled(level))
        return;
    // The Record borrows message, metadata and file identifier from the caller for this call only.
    // A handler that keeps any of them must copy it.
    Record record{level, message, metadata, sourceOf(fileId), fileId, function, line};
    m_handler->log(record);
}

} // namespace tw::log
