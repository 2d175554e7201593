// The usage-analytics client: events are queued on disk as JSON lines and uploaded in batches
// (protocol buffers) to the configured endpoint. Only the set-up at launch (AnalyticsFeature.h) makes
// one; features log through the Analytics interface (features/shared/AnalyticsEvent.h).
#pragma once

#include "base/Executor.h"
#include "features/shared/AnalyticsEvent.h"
#include "support/HttpClient.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::analytics {

struct Config {
    std::string endpoint; // where batches are posted
    std::string appId;
};

// Reads {"endpoint": "...", "appId": "..."}; TARNWICK_ANALYTICS_URL replaces the endpoint. None when
// the file is missing, unreadable or lacks an endpoint.
std::optional<Config> readConfig(const std::filesystem::path &file);

struct QueuedEvent {
    std::string name;
    std::map<std::string, std::string> parameters;
    long long timeMs = 0;
    bool operator==(const QueuedEvent &) const = default;
};

// Posts `body` to `url`; true on a 2xx answer. Called on an executor thread.
using Post =
    std::function<bool(const std::string &url, const std::string &contentType, const std::string &body)>;

// A Post over an HTTP client (POST with the body and its content type, at most a minute).
Post postThrough(HttpClient &http);

class Client : public Analytics {
public:
    Client(Config config, std::filesystem::path queueFile, Post post, Executor &executor,
           std::string appVersion, std::string osVersion, std::function<long long()> nowMs);
    // Appends the event to the queue file and starts an upload in the background. Any thread.
    void logEvent(const std::string &name, const std::map<std::string, std::string> &parameters) override;
    // Uploads everything queued, a batch at a time; what was sent leaves the queue (and, when the
    // queue file cannot be rewritten, is remembered so that it is never posted again). Returns
    // whether nothing is left to upload.
    bool flush();
    // What is still to be uploaded.
    std::vector<QueuedEvent> queued() const;

    // The upload body of one batch.
    static std::string encodeBatch(const Config &config, const std::string &appVersion,
                                   const std::string &osVersion, const std::vector<QueuedEvent> &events);
    static constexpr std::size_t kBatchSize = 50;

private:
    // Background uploads hold the core, so they may outlive the client.
    struct Core;
    std::shared_ptr<Core> m_core;
    Executor &m_executor;
};

// Records nothing: the application without a configuration.
class Off : public Analytics {
public:
    void logEvent(const std::string &, const std::map<std::string, std::string> &) override {}
};

} // namespace tw::analytics
