// Level-based logging front end: a logger value with a label and one pluggable handler,
// a once-per-process handler factory, a multiplexing handler and printed metadata.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::log {

// From the most to the least verbose.
enum class Level : int { trace, debug, info, notice, warning, error, critical };

// The level word written into lines: the name in lower case.
const char *levelName(Level level);

// Keys to printed values.
using Metadata = std::map<std::string, std::string>;

// "key=value" pairs joined with single blanks in the map's order; empty map gives "".
std::string printMetadata(const Metadata &metadata);

// The caller's module: the file identifier's text before its first "/", or "n/a" without one.
std::string_view sourceOf(std::string_view fileId);

struct Record {
    Level level = Level::info;
    std::string_view message;
    const Metadata *metadata = nullptr; // may be null
    std::string_view source;
    std::string_view file; // "<module>/<file name>"
    std::string_view function;
    unsigned line = 0;
};

// A handler receives the records its logger lets through. Implementations may be called from any
// thread at once.
class Handler {
public:
    virtual ~Handler() = default;
    virtual Level logLevel() const = 0;
    virtual void setLogLevel(Level level) = 0;
    virtual Metadata metadata() const = 0;
    virtual void setMetadata(Metadata metadata) = 0;
    virtual std::optional<std::string> metadataValue(const std::string &key) const = 0;
    // An absent value removes the key.
    virtual void setMetadataValue(const std::string &key, std::optional<std::string> value) = 0;
    virtual void log(const Record &record) = 0;
};

// Keeps level and metadata (with its cached printed form) for concrete handlers.
class HandlerBase : public Handler {
public:
    Level logLevel() const override;
    void setLogLevel(Level level) override;
    Metadata metadata() const override;
    void setMetadata(Metadata metadata) override;
    std::optional<std::string> metadataValue(const std::string &key) const override;
    void setMetadataValue(const std::string &key, std::optional<std::string> value) override;
    // The cached printed form of metadata(); absent until metadata is first written, "" never.
    std::optional<std::string> prettyMetadata() const;

protected:
    // The record's metadata merged over the handler's own (the record wins); absent when the
    // merge is empty.
    std::optional<std::string> effectiveMetadata(const Record &record) const;

private:
    void recomputePretty();
    mutable std::mutex m_mutex;
    Level m_level = Level::info;
    Metadata m_metadata;
    std::optional<std::string> m_pretty;
};

// Passes each record, in order, to each handler whose level admits it.
class MultiplexHandler : public Handler {
public:
    explicit MultiplexHandler(std::vector<std::shared_ptr<Handler>> handlers);
    Level logLevel() const override; // the most verbose of the handlers'
    void setLogLevel(Level level) override;
    Metadata metadata() const override;
    void setMetadata(Metadata metadata) override;
    std::optional<std::string> metadataValue(const std::string &key) const override;
    void setMetadataValue(const std::string &key, std::optional<std::string> value) override;
    void log(const Record &record) override;
    const std::vector<std::shared_ptr<Handler>> &handlers() const { return m_handlers; }

private:
    std::vector<std::shared_ptr<Handler>> m_handlers;
};

// The front end's own handler, used when no factory was installed: one line per record on
// standard error, "<level> <label> : <message>".
class DefaultHandler : public HandlerBase {
public:
    explicit DefaultHandler(std::string label) : m_label(std::move(label)) {}
    void log(const Record &record) override;

private:
    std::string m_label;
};

using HandlerFactory = std::function<std::shared_ptr<Handler>(const std::string &label)>;

// Installs the process-wide handler factory. Only the first call takes effect; returns whether
// this call installed it.
bool bootstrap(HandlerFactory factory);

class Logger {
public:
    // Takes its handler from the installed factory, else a DefaultHandler.
    explicit Logger(std::string label);
    Logger(std::string label, std::shared_ptr<Handler> handler);

    const std::string &label() const { return m_label; }
    Handler &handler() const { return *m_handler; }
    bool enabled(Level level) const { return level >= m_handler->logLevel(); }

    // Does nothing for a level below the handler's.
    void log(Level level, std::string_view message, const Metadata *metadata, std::string_view fileId,
             std::string_view function, unsigned line) const;

private:
    std::string m_label;
    std::shared_ptr<Handler> m_handler;
};

} // namespace tw::log
