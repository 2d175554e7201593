#include "jsonrpc/Session.h"

#include "jsonrpc/AnswerReading.h"
#include "support/Logger.h"
#include "support/OutsideJson.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tw::jsonrpc {

namespace {

// The request timers of sessions that bring no scheduler of their own (Options::timers). One per
// process, and never destroyed: a session's reading thread may still schedule a timer while the
// process exits, after every owner that could have held a scheduler is gone.
Scheduler &processTimers() {
    static RunLoopScheduler *timers = [] {
        auto *s = new RunLoopScheduler();
        s->start("tw-lsp-timers");
        return s;
    }();
    return *timers;
}

std::string dump(const Json &json) {
    // Text that is not valid UTF-8 (a file in another encoding) is sent with replacement characters
    // rather than failing the whole message.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The text form under which a request waits: the digits of a numeric id, a string id as it is.
std::optional<std::string> idKey(const Json &id) {
    if (id.is_number_integer())
        return id.dump();
    if (id.is_string())
        return id.get<std::string>();
    return std::nullopt;
}

// What a waiting request gets from its answer (the result is moved out of it).
Result<Json, Error> readAnswer(Json &message) {
    const auto error = message.find("error");
    const auto result = message.find("result");
    const bool hasError = error != message.end() && !error->is_null();
    const bool hasResult = result != message.end() && !result->is_null();
    if (hasError) {
        if (hasResult)
            return fail(Error::fromProtocol(ProtocolError::malformedMessage));
        ResponseError e;
        if (!ResponseError::fromJson(*error, e))
            return fail(Error::decoding("invalid error object"));
        return fail(Error::fromResponse(std::move(e)));
    }
    if (result == message.end())
        return fail(Error::decoding("the answer has no result"));
    return std::move(*result);
}

} // namespace

// Writes frames to the channel one at a time, in the order they were queued, on a thread of its
// own: a peer that stops reading its input then blocks only this thread, never a caller.
struct Writer {
    using Done = std::function<void(Result<void, std::string>)>;
    struct Item {
        std::string frame;
        Done done;
    };

    std::shared_ptr<DataChannel> channel;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Item> queue;
    bool closed = false;

    // It ends once closed and drained, or when a stuck write fails as its peer ends; `owner`
    // joins it then.
    static std::shared_ptr<Writer> start(std::shared_ptr<DataChannel> channel, ThreadGroup &owner) {
        auto writer = std::make_shared<Writer>();
        writer->channel = std::move(channel);
        owner.start([writer] { writer->run(); });
        return writer;
    }

    void run() {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return closed || !queue.empty(); });
                if (queue.empty())
                    return;
                item = std::move(queue.front());
                queue.pop_front();
            }
            auto written = channel->write(item.frame);
            if (item.done)
                item.done(std::move(written));
        }
    }

    // False once closed.
    bool push(std::string frame, Done done) {
        {
            std::lock_guard lock(mutex);
            if (closed)
                return false;
            queue.push_back({std::move(frame), std::move(done)});
        }
        cv.notify_one();
        return true;
    }

    // What is queued is still written; nothing more is taken.
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        cv.notify_one();
    }
};

struct Session::State : std::enable_shared_from_this<Session::State> {
    struct Waiting {
        Completion done;
        RawCompletion raw; // instead of `done`: the answer as written
        Subscription timer;

        void finish(Result<Json, Error> outcome, std::string_view message) {
            if (!raw)
                return done(std::move(outcome));
            if (!outcome)
                return raw(fail(std::move(outcome.error())));
            raw(std::string(message));
        }
    };

    std::shared_ptr<DataChannel> channel;
    EventHandler onEvent;
    ClosedHandler onClosed;
    Options options;
    FrameDecoder decoder; // reading thread only

    mutable std::mutex mutex;
    std::int64_t nextId = 1;
    std::unordered_map<std::string, Waiting> waiting;
    bool closed = false;
    std::atomic<bool> released{false}; // the owner is gone: no more events

    std::shared_ptr<Writer> writer;

    // Queues a message; `done` learns whether it was written.
    bool queue(const Json &message, Writer::Done done) {
        return writer->push(encodeFrame(dump(message)), std::move(done));
    }

    // Queues a message; its wait() learns when it is written. A peer that takes longer than a
    // request may take to read it has stopped reading: the session closes, as if the peer had gone.
    std::shared_ptr<QueuedWrite> write(const Json &message);

    // Numbers a request, waits for its answer with `waiting` and queues it (Session::request).
    std::int64_t send(const std::string &method, const std::optional<Json> &params, Waiting waiting,
                      std::optional<Duration> timeout);

    // Takes the waiting request out of the table and completes it (with `message`, the whole answer,
    // when it reads the answer itself); does nothing when it is gone. Returns whether it was still
    // waiting.
    bool complete(const std::string &key, Result<Json, Error> outcome, std::string_view message = {}) {
        Waiting w;
        {
            std::lock_guard lock(mutex);
            auto it = waiting.find(key);
            if (it == waiting.end())
                return false;
            w = std::move(it->second);
            waiting.erase(it);
        }
        w.timer.cancel();
        w.finish(std::move(outcome), message);
        return true;
    }

    // A request nobody waits for any more is cancelled at the peer too, so that it stops working
    // on it; an answer that still comes is unexpected and dropped. Queued, never awaited: it may
    // be sent from the timer thread or a stop callback.
    void cancelAtPeer(std::int64_t id) {
        if (isClosed())
            return;
        (void)queue(Json{{"jsonrpc", "2.0"}, {"method", "$/cancelRequest"}, {"params", {{"id", id}}}}, {});
    }

    void giveUp(std::int64_t id, Error why) {
        if (complete(std::to_string(id), fail(std::move(why))))
            cancelAtPeer(id);
    }

    void failAll(const Error &error) {
        std::vector<Waiting> all;
        {
            std::lock_guard lock(mutex);
            for (auto &[key, w] : waiting)
                all.push_back(std::move(w));
            waiting.clear();
        }
        for (auto &w : all) {
            w.timer.cancel();
            w.finish(fail(error), {});
        }
    }

    void endStream() {
        {
            std::lock_guard lock(mutex);
            if (closed)
                return;
            closed = true;
        }
        writer->close();
        failAll(Error::fromTransport(TransportError::dataStreamClosed));
        if (onClosed && !released)
            onClosed();
    }

    void emitError(Error error, std::string raw) {
        Event event;
        event.kind = Event::Kind::error;
        event.error = std::move(error);
        event.raw = std::move(raw);
        deliver(std::move(event));
    }

    void deliver(Event event) {
        if (onEvent && !released)
            onEvent(std::move(event));
    }

    Reply replyFor(Json id) {
        std::weak_ptr<State> weak = weak_from_this();
        return [weak, id = std::move(id)](Result<Json, ResponseError> answer) -> Result<void, Error> {
            auto self = weak.lock();
            if (!self)
                return {};
            if (self->isClosed())
                return fail(Error::fromTransport(TransportError::dataStreamClosed));
            Json message = {{"jsonrpc", "2.0"}, {"id", id}};
            if (answer)
                message["result"] = std::move(*answer);
            else
                message["error"] = answer.error().toJson();
            // Queued, not awaited: replies go out from the reading thread, which must not block.
            if (!self->queue(message, {}))
                return fail(Error::fromTransport(TransportError::dataStreamClosed));
            return {};
        };
    }

    bool isClosed() const {
        std::lock_guard lock(mutex);
        return closed;
    }

    // Whether the request waiting under `key` reads its answer itself.
    bool readsItsAnswer(const std::string &key) const {
        std::lock_guard lock(mutex);
        const auto it = waiting.find(key);
        return it != waiting.end() && it->second.raw;
    }

    // A large answer to a request that reads its answer itself is handed over as it is, read no
    // further than its outline. Returns whether it was.
    bool handOverWhole(std::string_view body) {
        const MessageOutline outline = MessageOutline::read(body);
        if (!outline.fault.empty() || outline.jsonrpc != Json("2.0") || !outline.id || outline.method ||
            outline.error || !outline.result)
            return false;
        const auto key = idKey(*outline.id);
        return key && readsItsAnswer(*key) && complete(*key, Json(), body);
    }

    // A body that is not JSON: the request it answers, when its id can be read, fails with the
    // reason; else it is dropped, and said so.
    void notJSON(std::string_view body) {
        const MessageOutline outline = MessageOutline::read(body);
        const std::string reason = outline.fault.empty() ? std::string("not a JSON object") : outline.fault;
        bool known = false;
        if (outline.id && !outline.method) {
            if (const auto key = idKey(*outline.id)) {
                std::lock_guard lock(mutex);
                known = waiting.count(*key) != 0;
            }
        }
        if (known)
            complete(*idKey(*outline.id), fail(Error::decoding("the answer is not JSON: " + reason)));
        else
            TW_ERROR("dropped a message of " + std::to_string(body.size()) +
                     " bytes that is not JSON: " + reason);
        emitError(Error::fromTransport(TransportError::undecodableMessage, std::string(body)),
                  std::string(body));
    }

    void handleBody(std::string_view body, bool repaired = false) {
        // Whatever the message is used for copies it, recursively: a peer's message nested without
        // bound must not reach that.
        if (!jsonDepthWithin(body)) {
            TW_ERROR("dropped a message of " + std::to_string(body.size()) + " bytes " + tooDeepText());
            emitError(Error::fromProtocol(ProtocolError::malformedMessage, tooDeepText()), std::string(body));
            return;
        }
        if (body.size() >= Session::kOutlineFrom && handOverWhole(body))
            return;
        Json message = Json::parse(body, nullptr, false);
        if (message.is_discarded() && !repaired) {
            // Text that is not well-formed UTF-8 (a surrogate escape without its pair, bytes of
            // another encoding) is read with replacement characters rather than dropped.
            if (auto fixed = repairJsonText(body)) {
                TW_INFO("read a message of " + std::to_string(body.size()) + " bytes with " +
                        std::to_string(fixed->replaced) + " ill-formed character(s) replaced by U+FFFD");
                handleBody(fixed->text, true);
                return;
            }
        }
        if (message.is_discarded() || !message.is_object()) {
            notJSON(body);
            return;
        }
        const auto version = message.find("jsonrpc");
        if (version == message.end() || *version != "2.0") {
            emitError(Error::fromProtocol(ProtocolError::unsupportedVersion,
                                          version == message.end() ? "" : version->dump()),
                      std::string(body));
            return;
        }
        const auto id = message.find("id");
        const auto method = message.find("method");
        const auto params = message.find("params");
        const auto undecodable = [&] {
            emitError(Error::fromTransport(TransportError::undecodableMessage, std::string(body)),
                      std::string(body));
        };
        if (id != message.end() && id->is_null()) {
            // An error answer that belongs to no request.
            ResponseError e;
            const auto error = message.find("error");
            if (error == message.end() || !ResponseError::fromJson(*error, e))
                return undecodable();
            emitError(Error::fromResponse(std::move(e)), std::string(body));
            return;
        }
        if (id != message.end()) {
            const auto key = idKey(*id);
            if (!key)
                return undecodable();
            if (method == message.end()) {
                bool known;
                {
                    std::lock_guard lock(mutex);
                    known = waiting.count(*key) != 0;
                }
                if (!known) {
                    emitError(Error::fromTransport(TransportError::unexpectedResponse, std::string(body)),
                              std::string(body));
                    return;
                }
                complete(*key, readAnswer(message), body);
                return;
            }
            if (!method->is_string())
                return undecodable();
            Event event;
            event.kind = Event::Kind::request;
            event.id = *id;
            event.method = method->get<std::string>();
            if (params != message.end())
                event.params = *params;
            event.raw = std::string(body);
            event.reply = replyFor(*id);
            deliver(std::move(event));
            return;
        }
        if (method == message.end() || !method->is_string())
            return undecodable();
        Event event;
        event.kind = Event::Kind::notification;
        event.method = method->get<std::string>();
        if (params != message.end())
            event.params = *params;
        event.raw = std::string(body);
        deliver(std::move(event));
    }

    void feed(std::string_view chunk) {
        decoder.feed(chunk, [this](std::string_view body) { handleBody(body); });
    }
};

namespace {

struct Written : QueuedWrite {
    std::weak_ptr<Session::State> session;
    Duration timeout{};
    bool refused = false;
    std::mutex mutex;
    std::condition_variable_any cv;
    std::optional<Result<void, std::string>> value;

    void done(Result<void, std::string> written) {
        {
            std::lock_guard lock(mutex);
            value = std::move(written);
        }
        cv.notify_all();
    }

    Result<void, Error> wait(std::stop_token stop) override {
        if (refused)
            return fail(Error::fromTransport(TransportError::dataStreamClosed));
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, stop, timeout, [&] { return value.has_value(); })) {
            if (stop.stop_requested())
                return fail(Error::fromTransport(TransportError::abandonedRequest));
            lock.unlock();
            TW_ERROR("the peer stopped reading its input; closing the session");
            if (auto self = session.lock())
                self->endStream();
            return fail(Error::fromTransport(TransportError::timedOut));
        }
        if (!*value)
            return fail(Error::writeFailed(value->error()));
        return {};
    }
};

} // namespace

std::shared_ptr<QueuedWrite> Session::State::write(const Json &message) {
    auto written = std::make_shared<Written>();
    written->session = weak_from_this();
    written->timeout = options.requestTimeout;
    written->refused =
        !queue(message, [written](Result<void, std::string> outcome) { written->done(std::move(outcome)); });
    return written;
}

std::int64_t Session::State::send(const std::string &method, const std::optional<Json> &params,
                                  Waiting waiting, std::optional<Duration> timeout) {
    auto &st = *this;
    std::int64_t id;
    std::string key;
    {
        std::lock_guard lock(st.mutex);
        if (st.closed) {
            // Outside the lock: `done` may send again.
            id = 0;
        } else {
            id = st.nextId++;
            key = std::to_string(id);
            std::weak_ptr<State> weak = weak_from_this();
            waiting.timer =
                st.options.timers->schedule(timeout.value_or(st.options.requestTimeout), [weak, id] {
                    if (auto self = weak.lock())
                        self->giveUp(id, Error::fromTransport(TransportError::timedOut));
                });
            st.waiting.emplace(key, std::move(waiting));
        }
    }
    if (id == 0) {
        waiting.finish(fail(Error::fromTransport(TransportError::dataStreamClosed)), {});
        return 0;
    }
    Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (params)
        message["params"] = *params;
    std::weak_ptr<State> weak = weak_from_this();
    const bool queued = st.queue(message, [weak, key](Result<void, std::string> written) {
        if (auto self = weak.lock(); self && !written)
            self->complete(key, fail(Error::writeFailed(written.error())));
    });
    if (!queued)
        st.complete(key, fail(Error::fromTransport(TransportError::dataStreamClosed)));
    return id;
}

Session::Session(std::shared_ptr<DataChannel> channel, ThreadGroup &writers,
                 EventHandler onEventOnReaderThread, ClosedHandler onClosedOnReaderThread, Options options)
    : m_state(std::make_shared<State>()) {
    auto &st = *m_state;
    st.channel = std::move(channel);
    st.writer = Writer::start(st.channel, writers);
    st.onEvent = std::move(onEventOnReaderThread);
    st.onClosed = std::move(onClosedOnReaderThread);
    if (!options.timers)
        options.timers = &processTimers();
    st.options = options;
    st.decoder = FrameDecoder(options.framing);
    st.decoder.onSkipped = [](std::string_view skipped) {
        TW_INFO("skipped " + std::to_string(skipped.size()) +
                " bytes before a message header: " + std::string(skipped.substr(0, 200)));
    };
    std::weak_ptr<State> weak = m_state;
    st.decoder.onRefused = [weak](const std::string &reason) {
        TW_ERROR(reason);
        if (auto self = weak.lock()) {
            self->emitError(Error::fromProtocol(ProtocolError::malformedMessage, reason), {});
            self->endStream();
        }
    };
    st.channel->start(
        [weak](std::string_view chunk) {
            if (auto self = weak.lock())
                self->feed(chunk);
        },
        [weak] {
            if (auto self = weak.lock())
                self->endStream();
        });
}

Session::~Session() {
    m_state->released = true;
    m_state->writer->close();
    m_state->failAll(Error::fromTransport(TransportError::dataStreamClosed));
}

bool Session::isClosed() const {
    return m_state->isClosed();
}

void Session::close() {
    m_state->endStream();
}

Result<void, Error> Session::notify(const std::string &method, const std::optional<Json> &params,
                                    std::stop_token stop) {
    return post(method, params)->wait(std::move(stop));
}

std::shared_ptr<QueuedWrite> Session::post(const std::string &method, const std::optional<Json> &params) {
    Json message = {{"jsonrpc", "2.0"}, {"method", method}};
    if (params)
        message["params"] = *params;
    return m_state->write(message);
}

std::int64_t Session::request(const std::string &method, const std::optional<Json> &params, Completion done,
                              std::optional<Duration> timeout) {
    return m_state->send(method, params, State::Waiting{std::move(done), {}, {}}, timeout);
}

std::int64_t Session::requestRaw(const std::string &method, const std::optional<Json> &params,
                                 RawCompletion done, std::optional<Duration> timeout) {
    return m_state->send(method, params, State::Waiting{{}, std::move(done), {}}, timeout);
}

void Session::abandon(std::int64_t id) {
    m_state->giveUp(id, Error::fromTransport(TransportError::abandonedRequest));
}

Result<Json, Error> Session::call(const std::string &method, const std::optional<Json> &params,
                                  std::optional<Duration> timeout, std::stop_token stop) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<Result<Json, Error>> value;
    };
    auto outcome = std::make_shared<Outcome>();
    const auto id = request(
        method, params,
        [outcome](Result<Json, Error> r) {
            {
                std::lock_guard lock(outcome->mutex);
                outcome->value = std::move(r);
            }
            outcome->cv.notify_all();
        },
        timeout);
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (id != 0 && stop.stop_possible())
        onStop.emplace(stop, std::function<void()>([this, id] { abandon(id); }));
    std::unique_lock lock(outcome->mutex);
    outcome->cv.wait(lock, [&] { return outcome->value.has_value(); });
    return std::move(*outcome->value);
}

} // namespace tw::jsonrpc
