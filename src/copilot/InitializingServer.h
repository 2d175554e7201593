// Wraps a connection so that the language-server handshake happens before anything else goes out:
// "initialize", then the "initialized" notification, then an optional first request whose answer
// is awaited; only then are the callers' messages released. Keeps the server's capabilities.
#pragma once

#include "base/Subscription.h"
#include "copilot/CustomJSONRPCServerConnection.h"
#include "copilot/DecodeAs.h"
#include "copilot/Endpoints.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tw::copilot {

class InitializingServer {
public:
    using ParamsProvider = std::function<Json()>;
    struct Request {
        std::string method;
        Json params;
    };

    // `initializeParams` is asked for the "initialize" params when the handshake starts.
    // `firstRequest` goes out right after "initialized"; its answer or failure is dropped. Both
    // handshake requests wait `handshakeTimeout` (the connection's default when absent): a server
    // may take longer to start than to answer later requests.
    InitializingServer(std::shared_ptr<CustomJSONRPCServerConnection> connection,
                       ParamsProvider initializeParams, std::optional<Request> firstRequest = {},
                       std::optional<Duration> handshakeTimeout = {});

    // Runs the handshake on the calling thread unless it ran or runs already; then it waits for it
    // until `stop` (abandonedRequest). The handshake itself is never stopped half-way; a failed one
    // stays failed and every later call fails with its error. Any thread but the connection's
    // reading thread.
    Result<void, jsonrpc::Error> start(std::stop_token stop = {});
    // Waits for a handshake that start() runs (or ran) elsewhere, until `stop` (abandonedRequest);
    // never runs it itself, so a server that never answers holds up no caller that can give up.
    Result<void, jsonrpc::Error> ready(std::stop_token stop = {});

    Result<void, jsonrpc::Error> notify(const std::string &method, const std::optional<Json> &params);
    Result<Json, jsonrpc::Error> request(const std::string &method, const std::optional<Json> &params,
                                         std::optional<Duration> timeout = {}, std::stop_token stop = {});

    // Sends one of the Copilot endpoints and decodes its answer.
    template <class E>
    Result<typename E::Response, jsonrpc::Error> send(const E &endpoint, std::optional<Duration> timeout = {},
                                                      std::stop_token stop = {}) {
        auto result = request(E::method, endpoint.params(), timeout, std::move(stop));
        if (!result)
            return fail(result.error());
        return decodeAs<typename E::Response>(*result);
    }

    // The "capabilities" of the server's answer to "initialize", once it came.
    std::optional<Json> capabilities() const;
    // Registrations the server made with "client/registerCapability" and did not take back.
    std::vector<Json> registrations() const;
    bool failed() const;
    CustomJSONRPCServerConnection &connection() const { return *m_connection; }

private:
    enum class Stage { idle, running, ready, failed };
    Result<void, jsonrpc::Error> handshake();
    void follow(const ServerEvent &event);

    std::shared_ptr<CustomJSONRPCServerConnection> m_connection;
    ParamsProvider m_initializeParams;
    std::optional<Request> m_firstRequest;
    std::optional<Duration> m_handshakeTimeout;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_cv;
    Stage m_stage = Stage::idle;
    jsonrpc::Error m_failure;
    std::optional<Json> m_capabilities;
    std::vector<Json> m_registrations;
    Subscription m_events; // last: ends before the members it touches go
};

} // namespace tw::copilot
