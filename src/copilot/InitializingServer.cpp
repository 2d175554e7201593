/*
 * Runs the language-server handshake for a wrapped connection and holds every caller's notify and
 * request until it has finished, while tracking the capability registrations the server sends. The
 * constructor subscribes follow() to the connection's events. start() claims the shared stage on
 * the first call, runs handshake() outside the lock, then records ready or failed and wakes every
 * waiter on m_cv; ready() only waits. The stage, the failure, the capabilities and the
 * registrations are all guarded by m_mutex.
 */
#include "copilot/InitializingServer.h"

#include "support/Logger.h"

#include <algorithm>

namespace tw::copilot {

InitializingServer::InitializingServer(std::shared_ptr<CustomJSONRPCServerConnection> connection,
                                       ParamsProvider initializeParams, std::optional<Request> firstRequest,
                                       std::optional<Duration> handshakeTimeout)
    : m_connection(std::move(connection)), m_initializeParams(std::move(initializeParams)),
      m_firstRequest(std::move(firstRequest)), m_handshakeTimeout(handshakeTimeout) {
    // follow may run while other threads call registrations(), so it takes m_mutex before touching
    // the list.
    m_events = m_connection->eventSequence().sink([this](const ServerEvent &event) { follow(event); });
}

void InitializingServer::follow(const ServerEvent &event) {
    const auto *request = std::get_if<ServerRequest>(&event);
    if (!request)
        return;
    // The server's values are checked before they are read: anything else is skipped.
    const auto list = [&](const char *key) {
        const auto it = request->params.find(key);
        return it != request->params.end() && it->is_array() ? *it : Json::array();
    };
    // A non-object or an object without "id" yields a null id; two nulls compare equal, so such an
    // item matches registrations that also lack an id.
    const auto idOf = [](const Json &item) { return item.is_object() ? item.value("id", Json()) : Json(); };
    std::lock_guard lock(m_mutex);
    if (request->method == "client/registerCapability") {
        for (const auto &r : list("registrations"))
            if (r.is_object())
                m_registrations.push_back(r);
    } else if (request->method == "client/unregisterCapability") {
        for (const auto &gone : list("unregisterations"))
            std::erase_if(m_registrations, [&](const Json &r) { return idOf(r) == idOf(gone); });
    }
}

Result<void, jsonrpc::Error> InitializingServer::start(std::stop_token stop) {
    {
        std::unique_lock lock(m_mutex);
        // The predicate also ends the wait when stop is requested, leaving the stage at running,
        // which the next line reports as abandonedRequest.
        m_cv.wait(lock, stop, [&] { return m_stage != Stage::running; });
        if (m_stage == Stage::running)
            return fail(jsonrpc::Error::fromTransport(jsonrpc::TransportError::abandonedRequest));
        if (m_stage == Stage::ready)
            return {};
        if (m_stage == Stage::failed)
            return fail(m_failure);
        // Claimed under the lock, so only this caller runs the handshake and any concurrent
        // start() waits above.
        m_stage = Stage::running;
    }
    // Runs unlocked so that follow() can record registrations the server sends during the
    // handshake.
    auto outcome = handshake();
    {
        std::lock_guard lock(m_mutex);
        m_stage = outcome ? Stage::ready : Stage::failed;
        if (!outcome)
            m_failure = outcome.error();
    }
    // Wakes the waiters in both start() and ready().
    m_cv.notify_all();
    return outcome;
}

Result<void, jsonrpc::Error> InitializingServer::ready(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    // Waits through idle as well as running, so it never starts the handshake itself.
    m_cv.wait(lock, stop, [&] { return m_stage == Stage::ready || m_stage == Stage::failed; });
    if (m_stage == Stage::ready)
        return {};
    if (m_stage == Stage::failed)
        return fail(m_failure);
    // Reached only when stop ended the wait.
    return fail(jsonrpc::Error::fromTransport(jsonrpc::TransportError::abandonedRequest));
}

Result<void, jsonrpc::Error> InitializingServer::handshake() {
    auto answer = m_connection->request("initialize", m_initializeParams(), m_handshakeTimeout);
    if (!answer)
        return fail(answer.error());
    {
        std::lock_guard lock(m_mutex);
        // An answer without capabilities still counts as a successful handshake; capabilities()
        // then stays empty.
        if (answer->is_object() && answer->contains("capabilities"))
            m_capabilities = (*answer)["capabilities"];
    }
    // Servers refuse requests until they were told the client is initialised.
    if (auto sent = m_connection->notify("initialized", Json::object()); !sent)
        return fail(sent.error());
    // The first request (the editor's facts) is a courtesy: a server that refuses it still serves.
    if (m_firstRequest)
        if (auto told =
                m_connection->request(m_firstRequest->method, m_firstRequest->params, m_handshakeTimeout);
            !told)
            TW_ERROR(m_firstRequest->method + " failed: " + told.error().description());
    return {};
}

Result<void, jsonrpc::Error> InitializingServer::notify(const std::string &method,
                                                        const std::optional<Json> &params) {
    // No stop token is passed here, so a notify waits for a running handshake with no way to give
    // up.
    if (auto ready = start(); !ready)
        return fail(ready.error());
    return m_connection->notify(method, params);
}

Result<Json, jsonrpc::Error> InitializingServer::request(const std::string &method,
                                                         const std::optional<Json> &params,
                                                         std::optional<Duration> timeout,
                                                         std::stop_token stop) {
    if (auto ready = start(stop); !ready)
        return fail(ready.error());
    // The same stop token also reaches the connection, so it can abandon the request after the
    // handshake is done.
    return m_connection->request(method, params, timeout, std::move(stop));
}

std::optional<Json> InitializingServer::capabilities() const {
    std::lock_guard lock(m_mutex);
    return m_capabilities;
}

std::vector<Json> InitializingServer::registrations() const {
    std::lock_guard lock(m_mutex);
    return m_registrations;
}

bool InitializingServer::failed() const {
    std::lock_guard lock(m_mutex);
    return m_stage == Stage::failed;
}

} // namespace tw::copilot
