// The connection to one Copilot language server: its JSON-RPC session, the client's requests and
// notifications, the server's standard messages as events and Copilot's own status notifications.
#pragma once

#include "base/Result.h"
#include "base/Signal.h"
#include "base/Subject.h"
#include "jsonrpc/Session.h"

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace tw::copilot {

using Json = nlohmann::json;

// The params of "statusNotification". Servers send more states than "InProgress" and "Normal"
// ("Warning", "Error", "Inactive", ...); every text decodes. Equal when the texts are.
struct StatusNotificatinParams {
    struct StatusType {
        std::string rawValue;
        static const StatusType inProgress;
        static const StatusType normal;
        bool operator==(const StatusType &) const = default;
    };
    StatusType status;
    std::string message;
    bool operator==(const StatusNotificatinParams &) const = default;
};
inline const StatusNotificatinParams::StatusType StatusNotificatinParams::StatusType::inProgress{
    "InProgress"};
inline const StatusNotificatinParams::StatusType StatusNotificatinParams::StatusType::normal{"Normal"};

struct FeatureFlagsNotificationParams {
    bool rt = false;
    bool sn = false;
    bool chat = false;
    bool operator==(const FeatureFlagsNotificationParams &) const = default;
};

struct LogMessageNotificationParams : Signal<LogMessageNotificationParams> {};

// Copilot's own notifications, as they reach the status stream.
using StatusNotification =
    std::variant<StatusNotificatinParams, FeatureFlagsNotificationParams, LogMessageNotificationParams>;

void to_json(Json &j, const StatusNotificatinParams &p);
void from_json(const Json &j, StatusNotificatinParams &p);
void to_json(Json &j, const FeatureFlagsNotificationParams &p);
void from_json(const Json &j, FeatureFlagsNotificationParams &p);

// One of the server's standard notifications ("window/logMessage", "$/progress", ...).
struct ServerNotification {
    std::string method;
    Json params; // null for "telemetry/event" without params
};

// A request of the server. The connection answers it itself (see relay in the .cpp); the event
// lets the handshake wrapper follow capability registrations.
struct ServerRequest {
    Json id; // number or string, as the server sent it
    std::string method;
    Json params;
};

using ServerEvent = std::variant<ServerRequest, ServerNotification>;

struct ConnectionOptions {
    jsonrpc::SessionOptions session;
    // How many of the latest status notifications are kept for late readers.
    std::size_t statusHistory = 32;
    // Where relay failures and the server's "LogMessage" bodies go, one line each; standard output
    // when empty.
    std::function<void(const std::string &line)> standardOutput;
    // Runs once when the server's output has ended (or was refused), on the reading thread.
    std::function<void()> onClosed;
};

// A request that has been handed to the connection (it goes out after everything sent before it)
// and whose answer is waited for later.
class PendingRequest {
public:
    // Waits for the answer, as CustomJSONRPCServerConnection::request does; a stop request abandons
    // the wait (abandonedRequest). Call it once.
    virtual Result<Json, jsonrpc::Error> wait(std::stop_token stop = {}) = 0;
    virtual ~PendingRequest() = default;
};

// The same for a request whose caller reads the whole answer itself (a large one is never built
// whole; see jsonrpc::Session::requestRaw): wait() gives the answer as the server wrote it.
class PendingAnswer {
public:
    virtual Result<std::string, jsonrpc::Error> wait(std::stop_token stop = {}) = 0;
    virtual ~PendingAnswer() = default;
};

class CustomJSONRPCServerConnection {
public:
    // The session's writing thread belongs to `writers` (see jsonrpc::Session), which outlives
    // the connection.
    CustomJSONRPCServerConnection(std::shared_ptr<jsonrpc::DataChannel> channel, ThreadGroup &writers,
                                  ConnectionOptions options = {});
    ~CustomJSONRPCServerConnection();
    CustomJSONRPCServerConnection(const CustomJSONRPCServerConnection &) = delete;
    CustomJSONRPCServerConnection &operator=(const CustomJSONRPCServerConnection &) = delete;

    // What the server sends, in arrival order, delivered on the reading thread.
    Publisher<ServerEvent> eventSequence() const;
    Publisher<StatusNotification> statusSequence() const;
    // The latest status notifications, oldest first (at most ConnectionOptions::statusHistory).
    std::vector<StatusNotification> recentStatus() const;

    // Writes a notification; returns once it is written, or when `stop` comes (abandonedRequest; it
    // still goes out). Any thread.
    Result<void, jsonrpc::Error> notify(const std::string &method, const std::optional<Json> &params,
                                        std::stop_token stop = {});
    // Queues a notification behind every message sent before it and returns at once. Any thread.
    std::shared_ptr<jsonrpc::QueuedWrite> postNotification(const std::string &method,
                                                           const std::optional<Json> &params);
    // Sends a request and waits for its result (see jsonrpc::Session::call). Any thread but the
    // reading thread.
    Result<Json, jsonrpc::Error> request(const std::string &method, const std::optional<Json> &params,
                                         std::optional<Duration> timeout = {}, std::stop_token stop = {});

    // Sends a request without waiting: it is queued behind every message sent before it. Any thread.
    std::unique_ptr<PendingRequest> post(const std::string &method, const std::optional<Json> &params,
                                         std::optional<Duration> timeout = {});
    // The same, for a caller that reads the whole answer itself.
    std::unique_ptr<PendingAnswer> postForAnswer(const std::string &method, const std::optional<Json> &params,
                                                 std::optional<Duration> timeout = {});

    bool isClosed() const;
    // Ends the session as if the server's output had ended: every waiting request fails with data
    // stream closed at once, and later ones fail at once. Any thread.
    void close();

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

} // namespace tw::copilot
