// A JSON-RPC 2.0 session over a framed data channel: numbered requests matched with their answers,
// notifications, and what the peer sends as a stream of events.
#pragma once

#include "base/Result.h"
#include "base/Scheduler.h"
#include "base/ThreadGroup.h"
#include "jsonrpc/DataChannel.h"
#include "jsonrpc/Error.h"
#include "jsonrpc/Framing.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tw::jsonrpc {

// Answers a request of the peer with a result or an error object. Fails with data stream closed
// once the session is closed; does nothing once the session is gone.
using Reply = std::function<Result<void, Error>(Result<Json, ResponseError> answer)>;

struct Event {
    enum class Kind { request, notification, error };
    Kind kind = Kind::error;
    Json id;                    // request: the id exactly as the peer sent it (number or string)
    std::string method;         // request, notification
    std::optional<Json> params; // request, notification: absent when the message had none
    std::string raw;            // the whole message as received
    Reply reply;                // request
    Error error;                // error
};

// A message handed to the session's writing thread: it goes out after everything queued before it.
class QueuedWrite {
public:
    virtual ~QueuedWrite() = default;
    // Waits until it is written. Fails with data stream closed (the session was closed), the write
    // error, timedOut when the peer took longer than the request timeout to read it (it has stopped
    // reading: the session closes), or abandonedRequest when `stop` comes first, in which case the
    // message still goes out in its turn. Any thread but the reading thread.
    virtual Result<void, Error> wait(std::stop_token stop = {}) = 0;
};

struct SessionOptions {
    // How long a request waits for its answer before it fails with timedOut.
    Duration requestTimeout = std::chrono::seconds(30);
    // Runs the request timers; null uses the process-wide timer thread ("tw-lsp-timers").
    Scheduler *timers = nullptr;
    FrameDecoder::Options framing;
};

class Session {
public:
    using EventHandler = std::function<void(Event)>;
    using ClosedHandler = std::function<void()>;
    using Completion = std::function<void(Result<Json, Error>)>;
    // Gets the whole answer as the peer wrote it (a JSON object with a "result" that is not null),
    // for a caller that reads the result itself: a large answer is then never built whole.
    using RawCompletion = std::function<void(Result<std::string, Error>)>;

    using Options = SessionOptions;

    // Starts reading at once. The first handler gets the peer's requests, notifications and the
    // messages that could not be used, in arrival order, on the channel's reading thread; the second
    // runs once, on that thread, after the peer's output ended (or was refused) and every waiting
    // request failed. The session's writing thread belongs to `writers`, which joins it once it
    // has ended (after the session closed and its queue drained, or its stuck write failed as the
    // peer ended) and must outlive the session.
    Session(std::shared_ptr<DataChannel> channel, ThreadGroup &writers, EventHandler onEventOnReaderThread,
            ClosedHandler onClosedOnReaderThread = {}, Options options = {});
    // Fails every request still waiting with data stream closed. Events stop.
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Messages go out one at a time, in the order they were sent, from a writing thread of the
    // session's own.
    //
    // Writes a notification; "params" is left out when absent. Returns once it is written. Fails
    // with data stream closed when the session is closed, or with the write error. A peer that does
    // not take the message within the request timeout has stopped reading: the session closes and
    // this fails with timedOut.
    Result<void, Error> notify(const std::string &method, const std::optional<Json> &params,
                               std::stop_token stop = {});
    // Queues a notification and returns at once; its wait() is what notify() does after queuing.
    // Callers that must keep several messages in order queue them under their own lock and wait
    // outside it.
    std::shared_ptr<QueuedWrite> post(const std::string &method, const std::optional<Json> &params);

    // Sends a request and calls `done` exactly once: with the answer's "result", the peer's error
    // object, a decoding, protocol or write error, data stream closed, or timedOut after
    // `timeout` (the session's default when absent). An answer that is not JSON fails its request
    // with a decoding error that says why, when its id can be read; one whose only fault is text
    // that is not well-formed UTF-8 (a lone surrogate escape among it) is read with U+FFFD in its
    // place, and the repair is logged. `done` may run on the caller's thread (a
    // closed session), the writing thread (a failed write), the reading thread or the timer
    // thread. Returns the request's id, 0 when it failed at once.
    std::int64_t request(const std::string &method, const std::optional<Json> &params, Completion done,
                         std::optional<Duration> timeout = {});
    // The same, `done` getting the whole answer instead of its result. An answer above
    // kOutlineFrom bytes is not parsed here beyond its outline (its id and which members it has).
    std::int64_t requestRaw(const std::string &method, const std::optional<Json> &params, RawCompletion done,
                            std::optional<Duration> timeout = {});
    static constexpr std::size_t kOutlineFrom = 64 * 1024;

    // Sends a request and waits for its outcome. A stop request abandons the wait (abandonedRequest).
    Result<Json, Error> call(const std::string &method, const std::optional<Json> &params,
                             std::optional<Duration> timeout = {}, std::stop_token stop = {});

    // Fails the waiting request `id` with abandonedRequest and, while the session is open, sends
    // the peer "$/cancelRequest" for it; a later answer to it is unexpected. A request that times
    // out is cancelled at the peer the same way.
    void abandon(std::int64_t id);

    bool isClosed() const;

    // Ends the session as if the peer's output had ended (for a peer that can no longer be trusted).
    void close();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tw::jsonrpc
