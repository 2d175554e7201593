/*
 * Wraps a jsonrpc::Session so that all server traffic reaches one handler, while client calls go
 * straight to the session. The session hands each incoming event to Core::handle through a weak
 * reference, so once Core is gone its callbacks do nothing. Server requests get a default answer
 * at once and, when their params check out, are also published as ServerRequest events. Standard
 * notifications become ServerNotification events; Copilot's status and feature-flag notifications
 * are decoded onto the status stream and kept in a bounded history; the rest are printed or logged
 * once. post and postForAnswer return a SessionRequest whose wait blocks until the session's
 * completion callback stores an outcome.
 */
#include "copilot/CustomJSONRPCServerConnection.h"

#include "copilot/DecodeAs.h"
#include <type_traits>

#include "copilot/JsonFields.h"
#include "support/LogHandlers.h"
#include "support/Logger.h"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <set>

namespace tw::copilot {

using jsonrpc::Error;
using jsonrpc::ResponseError;

// Writes the raw status text unchanged, so a state with no named constant round-trips exactly.
void to_json(Json &j, const StatusNotificatinParams &p) {
    j = {{"status", p.status.rawValue}, {"message", p.message}};
}
void from_json(const Json &j, StatusNotificatinParams &p) {
    p.status.rawValue = fields::string(j, "status");
    p.message = fields::string(j, "message");
}

void to_json(Json &j, const FeatureFlagsNotificationParams &p) {
    j = {{"rt", p.rt}, {"sn", p.sn}, {"chat", p.chat}};
}
void from_json(const Json &j, FeatureFlagsNotificationParams &p) {
    p.rt = fields::boolean(j, "rt");
    p.sn = fields::boolean(j, "sn");
    p.chat = fields::boolean(j, "chat");
}

namespace {

// A failure to relay a message: the text printed after "failed to relay ...: ".
struct RelayFailure {
    std::string description;
};

// Accepts an integer or a string, the two id and token shapes the checks below allow; a float,
// null or object fails.
bool isIdLike(const Json &j) {
    return j.is_number_integer() || j.is_string();
}

// Checks what this program relies on of a standard record: its members' presence and types.
Result<void, RelayFailure>
requireObject(const std::optional<Json> &params, const std::string &method,
              std::initializer_list<std::pair<const char *, bool (*)(const Json &)>> members) {
    // Absent params fail with "missing params", which does not name the method. The members are
    // checked in the order given, and checking stops at the first one that is missing or has the
    // wrong type, so only that one is named. Members that are not listed are never looked at.
    // Example: window/logMessage with {"type":"x"} fails with "invalid params for
    // window/logMessage: type is missing or invalid".
    if (!params)
        return fail(RelayFailure{"missing params"});
    if (!params->is_object())
        return fail(RelayFailure{"invalid params for " + method + ": not an object"});
    for (const auto &[key, check] : members) {
        const auto it = params->find(key);
        if (it == params->end() || !check(*it))
            return fail(RelayFailure{"invalid params for " + method + ": " + key + " is missing or invalid"});
    }
    return {};
}

// Requires only that the member is present: a present null passes, because find succeeded.
bool anyValue(const Json &) {
    return true;
}
bool isString(const Json &j) {
    return j.is_string();
}
bool isInteger(const Json &j) {
    return j.is_number_integer();
}
bool isArray(const Json &j) {
    return j.is_array();
}
bool isObject(const Json &j) {
    return j.is_object();
}

// Standard server notifications: decodes the params of `method`, or says it is not one of them
// (nothing).
Result<std::optional<ServerNotification>, RelayFailure>
standardNotification(const std::string &method, const std::optional<Json> &params) {
    // Left in its default state for telemetry/event, which is taken with whatever params it
    // carries, or none.
    Result<void, RelayFailure> valid;
    if (method == "window/logMessage" || method == "window/showMessage")
        valid = requireObject(params, method, {{"type", isInteger}, {"message", isString}});
    else if (method == "textDocument/publishDiagnostics")
        valid = requireObject(params, method, {{"uri", isString}, {"diagnostics", isArray}});
    else if (method == "$/cancelRequest")
        valid = requireObject(params, method, {{"id", isIdLike}});
    else if (method == "$/progress")
        valid = requireObject(params, method, {{"token", isIdLike}, {"value", anyValue}});
    else if (method == "$/logTrace")
        valid = requireObject(params, method, {{"message", isString}});
    else if (method != "telemetry/event")
        return std::optional<ServerNotification>();
    // A known method with bad params is a failure, not an unknown method, so relayNotification
    // stops here and never tries Copilot's own notifications for it.
    if (!valid)
        return fail(valid.error());
    // Absent params become JSON null; present params are passed on as they are.
    return ServerNotification{method, params.value_or(Json())};
}

// Server requests this program knows, with the answer it gives: nobody here acts on them, so each
// gets the protocol's "nothing done" answer rather than leaving the server waiting.
Result<Json, RelayFailure> defaultAnswer(const std::string &method, const std::optional<Json> &params) {
    // The answer once the params hold what it relies on.
    const auto answer = [&](Json value,
                            std::initializer_list<std::pair<const char *, bool (*)(const Json &)>> members)
        -> Result<Json, RelayFailure> {
        if (auto valid = requireObject(params, method, members); !valid)
            return fail(valid.error());
        return value;
    };
    // Answers with one null per requested item, so the answer's length matches the request: items
    // of length 3 give [null, null, null].
    if (method == "workspace/configuration") {
        if (auto valid = requireObject(params, method, {{"items", isArray}}); !valid)
            return fail(valid.error());
        // Dereferencing params is sound here because requireObject has already rejected absent
        // params.
        return Json(std::vector<Json>((*params)["items"].size()));
    }
    // These three methods take no params, so nothing is checked and the answer is null.
    if (method == "workspace/workspaceFolders" || method == "workspace/codeLens/refresh" ||
        method == "workspace/semanticTokens/refresh")
        return Json();
    // The edit is reported as not applied, and at 171 the document as not shown, so the server is
    // not told that either happened.
    if (method == "workspace/applyEdit")
        return answer({{"applied", false}}, {{"edit", isObject}});
    if (method == "client/registerCapability")
        return answer(Json(), {{"registrations", isArray}});
    if (method == "client/unregisterCapability")
        return answer(Json(), {{"unregisterations", isArray}});
    if (method == "window/showMessageRequest")
        return answer(Json(), {{"type", isInteger}, {"message", isString}});
    if (method == "window/showDocument")
        return answer({{"success", false}}, {{"uri", isString}});
    if (method == "window/workDoneProgress/create")
        return answer(Json(), {{"token", isIdLike}});
    // relayIncomingRequest matches the "unrecognised method" prefix of this text to choose
    // methodNotFound, so rewording it changes the error code sent.
    return fail(RelayFailure{"unrecognised method: " + method});
}

} // namespace

// Owns everything the session's callbacks reach, the session included; it sits behind a shared_ptr
// so those callbacks can hold a weak reference.
struct CustomJSONRPCServerConnection::Core {
    ConnectionOptions options;
    Subject<ServerEvent> events;
    Subject<StatusNotification> status;
    // Guards only recent; the subjects are sent to outside it.
    mutable std::mutex statusMutex;
    std::deque<StatusNotification> recent;
    std::unique_ptr<jsonrpc::Session> session;
    // Serialises direct writes to std::cout when no standardOutput is set, so lines from different
    // threads do not interleave.
    std::mutex outputMutex;
    // The methods of the notifications not handled that were logged; a server naming ever new ones
    // stops being heard after this many.
    static constexpr std::size_t kUnhandledKept = 256;
    std::mutex unhandledMutex;
    std::set<std::string> unhandledSeen;

    // Writes the server's own lines to standard output as they are.
    struct Printer : log::HandlerBase {
        // Points back at the Core whose printed handler this Printer was created for.
        Core *core;
        explicit Printer(Core *c) : core(c) {}
        void log(const log::Record &record) override {
            const std::string line(record.message);
            // When standardOutput is configured it takes every line and outputMutex is not used;
            // any locking is then up to that callback.
            if (core->options.standardOutput)
                return core->options.standardOutput(line);
            std::lock_guard lock(core->outputMutex);
            std::cout << line << std::endl;
        }
    };
    // A server that floods its log, or fails at every message, fills no terminal: each kind of
    // line passes 100 a minute, then a count.
    RateLimitedHandler printed{std::make_shared<Printer>(this), [] {
                                   RateLimitedHandler::Options o;
                                   // Only burst is changed; the limiter's other settings keep
                                   // their defaults.
                                   o.burst = 100;
                                   return o;
                               }()};

    ~Core() {
        // The counts still pending go to the terminal (a test's own printer may be gone by now).
        if (!options.standardOutput)
            printed.flush();
    }

    // Goes through the rate limiter instead of printing directly, with kind carried in the
    // record's file field.
    void print(const std::string &line, std::string_view kind) {
        log::Record record;
        record.message = line;
        record.file = kind;
        printed.log(record);
    }

    // Trims to options.statusHistory after each push: with 32, the 33rd notification drops the
    // oldest, and with 0 nothing is kept. The subject is sent to after the lock is released, so a
    // subscriber can call recentStatus without blocking on statusMutex.
    void yieldStatus(StatusNotification value) {
        {
            std::lock_guard lock(statusMutex);
            recent.push_back(value);
            while (recent.size() > options.statusHistory)
                recent.pop_front();
        }
        status.send(value);
    }

    // A status notification's params as T.
    template <class T> Result<void, RelayFailure> relayStatus(const jsonrpc::Event &event) {
        // Absent params are a failure even for a type whose fields all have defaults.
        if (!event.params)
            return fail(RelayFailure{"missing params"});
        // decodeAs turns nlohmann exceptions into a decoding error, whose description becomes the
        // relay failure text.
        auto decoded = decodeAs<T>(*event.params);
        if (!decoded)
            return fail(RelayFailure{decoded.error().description()});
        // T converts into the StatusNotification variant here; only successfully decoded values
        // enter the history and the stream.
        yieldStatus(std::move(*decoded));
        return {};
    }

    Result<void, RelayFailure> relayNotification(const jsonrpc::Event &event) {
        // Standard methods are tried first. A failure there means a standard method with bad
        // params, and relaying ends without any Copilot-specific handling.
        auto standard = standardNotification(event.method, event.params);
        if (!standard)
            return fail(standard.error());
        if (*standard) {
            events.send(std::move(**standard));
            return {};
        }
        // For LogMessage the whole raw message is printed, not just its params, and the
        // notification counts as relayed.
        if (event.method == "LogMessage")
            print(event.raw, "LogMessage");
        else if (event.method == "statusNotification")
            return relayStatus<StatusNotificatinParams>(event);
        else if (event.method == "featureFlagsNotification")
            return relayStatus<FeatureFlagsNotificationParams>(event);
        else if (event.method != "conversation/preconditionsNotification") // nothing to do for that one
            unhandled(event.method);
        return {};
    }

    // Newer servers send many notifications this program has no use for (status, tools, agents):
    // nothing is wrong, and each is said once.
    void unhandled(const std::string &method) {
        {
            std::lock_guard lock(unhandledMutex);
            // Once 256 distinct methods are stored, no new name is inserted and later new names
            // are silently dropped; a repeated name also returns here. The debug line is written
            // after the lock is released.
            if (unhandledSeen.size() >= kUnhandledKept || !unhandledSeen.insert(method).second)
                return;
        }
        TW_DEBUG("unhandled server notification: " + method);
    }

    void handleNotification(const jsonrpc::Event &event) {
        if (auto relayed = relayNotification(event); !relayed)
            print("failed to relay notification: " + relayed.error().description, "relay notification");
    }

    void relayIncomingRequest(const jsonrpc::Event &event) {
        Result<Json, ResponseError> answer;
        // A known method with valid params gets its default answer and is published as a
        // ServerRequest before the reply is written. Anything else is answered with an error and
        // is not published.
        if (auto known = defaultAnswer(event.method, event.params)) {
            answer = std::move(*known);
            events.send(ServerRequest{event.id, event.method, event.params.value_or(Json())});
        } else {
            const auto &failure = known.error();
            print("failed to relay request: " + failure.description, "relay request");
            // Answered all the same, with JSON-RPC's own codes, so the server never waits on us.
            const bool unknown = failure.description.rfind("unrecognised method", 0) == 0;
            answer =
                fail(ResponseError{unknown ? jsonrpc::codes::methodNotFound : jsonrpc::codes::invalidParams,
                                   failure.description,
                                   {}});
        }
        // A reply goes out in both branches; a failure to send it is only logged.
        if (auto sent = event.reply(std::move(answer)); !sent)
            TW_ERROR("could not answer " + event.method + ": " + sent.error().description());
    }

    void handle(const jsonrpc::Event &event) {
        switch (event.kind) {
        case jsonrpc::Event::Kind::request:
            return relayIncomingRequest(event);
        case jsonrpc::Event::Kind::notification:
            return handleNotification(event);
        case jsonrpc::Event::Kind::error:
            // Only requests and notifications reach the relay; error events produce neither output
            // nor a reply.
            return; // messages the session could not use are dropped
        }
    }
};

CustomJSONRPCServerConnection::CustomJSONRPCServerConnection(std::shared_ptr<jsonrpc::DataChannel> channel,
                                                             ThreadGroup &writers, ConnectionOptions options)
    : m_core(std::make_shared<Core>()) {
    // options must be in place before the session is built, because the session is given
    // options.session and its callbacks read options.onClosed.
    m_core->options = std::move(options);
    // The callbacks capture only this weak pointer, so they do not keep Core alive; once Core is
    // destroyed, an event or a close does nothing.
    std::weak_ptr<Core> weak = m_core;
    m_core->session = std::make_unique<jsonrpc::Session>(
        std::move(channel), writers,
        [weak](jsonrpc::Event event) {
            if (auto core = weak.lock())
                core->handle(event);
        },
        [weak] {
            if (auto core = weak.lock(); core && core->options.onClosed)
                core->options.onClosed();
        },
        m_core->options.session);
}

CustomJSONRPCServerConnection::~CustomJSONRPCServerConnection() = default;

Publisher<ServerEvent> CustomJSONRPCServerConnection::eventSequence() const {
    return m_core->events.publisher();
}

Publisher<StatusNotification> CustomJSONRPCServerConnection::statusSequence() const {
    return m_core->status.publisher();
}

// Copies the history under the lock, oldest first, so the caller gets a snapshot that later pushes
// do not change.
std::vector<StatusNotification> CustomJSONRPCServerConnection::recentStatus() const {
    std::lock_guard lock(m_core->statusMutex);
    return {m_core->recent.begin(), m_core->recent.end()};
}

Result<void, Error> CustomJSONRPCServerConnection::notify(const std::string &method,
                                                          const std::optional<Json> &params,
                                                          std::stop_token stop) {
    return m_core->session->notify(method, params, std::move(stop));
}

std::shared_ptr<jsonrpc::QueuedWrite>
CustomJSONRPCServerConnection::postNotification(const std::string &method,
                                                const std::optional<Json> &params) {
    return m_core->session->post(method, params);
}

Result<Json, Error> CustomJSONRPCServerConnection::request(const std::string &method,
                                                           const std::optional<Json> &params,
                                                           std::optional<Duration> timeout,
                                                           std::stop_token stop) {
    return m_core->session->call(method, params, timeout, std::move(stop));
}

namespace {

// Waits for the outcome of one request of the session: its result (`Base` = PendingRequest) or its
// whole answer (`Base` = PendingAnswer).
template <class Base, class Value> class SessionRequest : public Base {
public:
    SessionRequest(jsonrpc::Session &session, const std::string &method, const std::optional<Json> &params,
                   std::optional<Duration> timeout)
        : m_session(session), m_outcome(std::make_shared<Outcome>()) {
        // The completion callback holds its own reference to Outcome, so storing the result still
        // has a target even if this object is destroyed first.
        auto done = [outcome = m_outcome](Result<Value, Error> r) {
            {
                std::lock_guard lock(outcome->mutex);
                outcome->value = std::move(r);
            }
            outcome->cv.notify_all();
        };
        // Json results go through request, which parses the answer; the std::string of
        // postForAnswer goes through requestRaw, which hands back the answer as written.
        if constexpr (std::is_same_v<Value, Json>)
            m_id = session.request(method, params, std::move(done), timeout);
        else
            m_id = session.requestRaw(method, params, std::move(done), timeout);
    }

    Result<Value, Error> wait(std::stop_token stop) override {
        std::optional<std::stop_callback<std::function<void()>>> onStop;
        // An id of 0, the initial value, is treated as nothing to abandon. If stop was already
        // requested, the stop_callback runs abandon at once, in its constructor.
        if (m_id != 0 && stop.stop_possible())
            onStop.emplace(stop, std::function<void()>([this] { m_session.abandon(m_id); }));
        std::unique_lock lock(m_outcome->mutex);
        // Blocks until the completion callback has stored a value. A stop only asks the session to
        // abandon the id; this wait still ends only once a value arrives.
        m_outcome->cv.wait(lock, [&] { return m_outcome->value.has_value(); });
        // The outcome is moved out, so a second wait returns a moved-from value.
        return std::move(*m_outcome->value);
    }

private:
    struct Outcome {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<Result<Value, Error>> value;
    };
    jsonrpc::Session &m_session;
    std::shared_ptr<Outcome> m_outcome;
    std::int64_t m_id = 0;
};

} // namespace

std::unique_ptr<PendingRequest> CustomJSONRPCServerConnection::post(const std::string &method,
                                                                    const std::optional<Json> &params,
                                                                    std::optional<Duration> timeout) {
    return std::make_unique<SessionRequest<PendingRequest, Json>>(*m_core->session, method, params, timeout);
}

std::unique_ptr<PendingAnswer> CustomJSONRPCServerConnection::postForAnswer(const std::string &method,
                                                                            const std::optional<Json> &params,
                                                                            std::optional<Duration> timeout) {
    return std::make_unique<SessionRequest<PendingAnswer, std::string>>(*m_core->session, method, params,
                                                                        timeout);
}

void CustomJSONRPCServerConnection::close() {
    m_core->session->close();
}

bool CustomJSONRPCServerConnection::isClosed() const {
    return m_core->session->isClosed();
}

} // namespace tw::copilot
