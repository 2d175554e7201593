#include "features/app/AnalyticsClient.h"

#include "features/app/proto/analytics.pb.h"
#include "support/DurableWrite.h"
#include "support/Logger.h"

#include <nlohmann/json.hpp>
#include <pb_encode.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tw::analytics {

std::optional<Config> readConfig(const std::filesystem::path &file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    Config c;
    if (json.contains("endpoint") && json["endpoint"].is_string())
        c.endpoint = json["endpoint"];
    if (json.contains("appId") && json["appId"].is_string())
        c.appId = json["appId"];
    if (const char *over = std::getenv("TARNWICK_ANALYTICS_URL"); over && *over)
        c.endpoint = over;
    if (c.endpoint.empty())
        return std::nullopt;
    return c;
}

namespace {
nlohmann::json toJson(const QueuedEvent &e) {
    return nlohmann::json{{"name", e.name}, {"parameters", e.parameters}, {"time", e.timeMs}};
}

// Copies text into a fixed nanopb field, cutting it at the field's size.
template <std::size_t N> void copyField(char (&dst)[N], const std::string &src) {
    std::size_t n = std::min(src.size(), N - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}
} // namespace

struct Client::Core {
    Config config;
    std::filesystem::path queueFile;
    Post post;
    std::string appVersion, osVersion;
    std::function<long long()> nowMs;
    std::mutex mutex;      // the queue file
    std::mutex flushMutex; // one upload at a time, so no batch is sent twice
    bool flushPending = false;
    // Accepted events still at the head of the queue file (guarded by `mutex`).
    std::vector<QueuedEvent> sent;

    // The events of the queue file, less those that "sent" lines say were accepted: such a line,
    // {"sent": n}, is appended when the file cannot be rewritten after an upload, and means that
    // the first n events not yet accepted have been. Accepted events are always the file's first.
    std::vector<QueuedEvent> readQueue() const {
        std::vector<QueuedEvent> events;
        std::size_t accepted = 0;
        std::ifstream in(queueFile);
        std::string line;
        while (std::getline(in, line)) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded() || !j.is_object())
                continue; // a torn line from a crash is dropped
            if (auto sentCount = j.find("sent"); sentCount != j.end() && !j.contains("name")) {
                if (sentCount->is_number_unsigned())
                    accepted += sentCount->get<std::size_t>();
                continue;
            }
            QueuedEvent e;
            e.name = j.value("name", "");
            if (j.contains("parameters") && j["parameters"].is_object())
                for (auto &[k, v] : j["parameters"].items())
                    if (v.is_string())
                        e.parameters[k] = v;
            e.timeMs = j.value("time", 0LL);
            events.push_back(std::move(e));
        }
        events.erase(events.begin(),
                     events.begin() + static_cast<std::ptrdiff_t>(std::min(accepted, events.size())));
        return events;
    }

    // Notes in the queue file itself that its first `n` unsent events were accepted: an append,
    // which works where a rewrite does not (a folder that cannot take the new file, a full disk
    // with room for one short line). False (logged) when even that fails.
    bool appendSent(std::size_t n) const {
        std::ofstream out(queueFile, std::ios::app);
        out << nlohmann::json{{"sent", n}}.dump() << '\n';
        out.flush();
        if (!out) {
            TW_ERROR("analytics: cannot note the upload in the queue " + queueFile.string() +
                     "; its events may be sent again after a restart");
            return false;
        }
        return true;
    }

    // Replaces the queue file whole (the one durable write); false (logged) when it cannot.
    bool writeQueue(const std::vector<QueuedEvent> &events) const {
        std::string bytes;
        for (const auto &e : events)
            bytes += toJson(e).dump() + '\n';
        if (auto written = durable::write(queueFile, bytes); !written) {
            TW_ERROR("analytics: cannot rewrite the queue " + queueFile.string() + ": " +
                     written.error().text());
            return false;
        }
        return true;
    }

    // The queue less the events at its head that were already accepted (kept in `sent` while the
    // file could not be rewritten without them).
    std::vector<QueuedEvent> unsent() {
        auto all = readQueue();
        const bool sentAtHead =
            sent.size() <= all.size() && std::equal(sent.begin(), sent.end(), all.begin());
        if (!sentAtHead) {
            // The file no longer starts with them (rewritten after all, or gone): nothing to skip.
            sent.clear();
            return all;
        }
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(sent.size()));
        return all;
    }

    bool flush() {
        std::lock_guard flushing(flushMutex);
        {
            std::lock_guard lock(mutex);
            flushPending = false;
        }
        for (;;) {
            std::vector<QueuedEvent> batch;
            {
                std::lock_guard lock(mutex);
                auto all = unsent();
                if (all.empty())
                    return true;
                batch.assign(all.begin(), all.begin() + std::min(all.size(), kBatchSize));
            }
            bool accepted = post && post(config.endpoint, "application/x-protobuf",
                                         encodeBatch(config, appVersion, osVersion, batch));
            if (!accepted)
                return false; // kept for the next upload
            std::lock_guard lock(mutex);
            // Events logged meanwhile were appended after the batch; drop just the batch. Until the
            // file is rewritten without it, the batch is remembered here, so it is never posted again.
            auto all = unsent();
            std::size_t n = 0;
            while (n < batch.size() && n < all.size() && all[n] == batch[n])
                ++n;
            sent.insert(sent.end(), all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
            all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
            // The file itself must say so, or a restart would post the batch again; memory is the
            // last resort.
            if (writeQueue(all) || (!sent.empty() && appendSent(sent.size())))
                sent.clear();
        }
    }
};

Post postThrough(HttpClient &http) {
    return [&http](const std::string &url, const std::string &contentType, const std::string &body) {
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"Content-Type", contentType}};
        request.body = body;
        request.timeout = std::chrono::minutes(1);
        auto response = http.send(request);
        if (!response)
            TW_ERROR("analytics upload error: " + response.error().message);
        return response && response->ok();
    };
}

Client::Client(Config config, std::filesystem::path queueFile, Post post, Executor &executor,
               std::string appVersion, std::string osVersion, std::function<long long()> nowMs)
    : m_core(std::make_shared<Core>()), m_executor(executor) {
    m_core->config = std::move(config);
    m_core->queueFile = std::move(queueFile);
    m_core->post = std::move(post);
    m_core->appVersion = std::move(appVersion);
    m_core->osVersion = std::move(osVersion);
    m_core->nowMs = std::move(nowMs);
}

void Client::logEvent(const std::string &name, const std::map<std::string, std::string> &parameters) {
    {
        std::lock_guard lock(m_core->mutex);
        std::error_code ec;
        std::filesystem::create_directories(m_core->queueFile.parent_path(), ec);
        std::ofstream out(m_core->queueFile, std::ios::app);
        out << toJson(QueuedEvent{name, parameters, m_core->nowMs ? m_core->nowMs() : 0}).dump() << '\n';
        if (m_core->flushPending)
            return;
        m_core->flushPending = true;
    }
    m_executor.execute([core = m_core] { core->flush(); });
}

std::vector<QueuedEvent> Client::queued() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->unsent();
}

bool Client::flush() {
    return m_core->flush();
}

std::string Client::encodeBatch(const Config &config, const std::string &appVersion,
                                const std::string &osVersion, const std::vector<QueuedEvent> &events) {
    auto batch = std::make_unique<AnalyticsBatch>();
    *batch = AnalyticsBatch_init_zero;
    copyField(batch->app_id, config.appId);
    copyField(batch->app_version, appVersion);
    copyField(batch->os_version, osVersion);
    for (const auto &e : events) {
        if (batch->events_count >= std::size(batch->events))
            break;
        auto &rec = batch->events[batch->events_count++];
        copyField(rec.name, e.name);
        rec.time_ms = e.timeMs;
        for (const auto &[k, v] : e.parameters) {
            if (rec.params_count >= std::size(rec.params))
                break;
            auto &p = rec.params[rec.params_count++];
            copyField(p.key, k);
            copyField(p.value, v);
        }
    }
    std::size_t size = 0;
    if (!pb_get_encoded_size(&size, AnalyticsBatch_fields, batch.get()))
        return {};
    std::string out(size, '\0');
    pb_ostream_t stream = pb_ostream_from_buffer(reinterpret_cast<pb_byte_t *>(out.data()), out.size());
    if (!pb_encode(&stream, AnalyticsBatch_fields, batch.get()))
        return {};
    out.resize(stream.bytes_written);
    return out;
}

} // namespace tw::analytics
