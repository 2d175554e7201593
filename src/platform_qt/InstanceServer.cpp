/*
 * Follows each later start from its connection to its answer, in the event loop. acceptStarts
 * drains the listener and gives each connection a Start with a read notifier and a deadline timer,
 * readStart hands a complete request to the callback, and endStart answers the start and removes
 * its Start on a later loop turn. Starts sit in a std::list, so the pointers the lambdas capture
 * stay valid while others come and go.
 */
#include "platform_qt/InstanceServer.h"

#include "support/FileError.h"
#include "support/Logger.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <memory>

namespace tw {

// One connection being heard; its notifier and timer have no Qt parent and are destroyed with it.
struct InstanceServer::Start {
    explicit Start(instance::Incoming in) : incoming(std::move(in)) {}
    instance::Incoming incoming;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QTimer> deadline;
};

InstanceServer::InstanceServer(instance::Listener &listener, OnRequest onRequest, QObject *parent)
    : QObject(parent), m_listener(listener), m_onRequest(std::move(onRequest)),
      m_notifier(new QSocketNotifier(listener.fd(), QSocketNotifier::Read, this)) {
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { acceptStarts(); });
}

InstanceServer::~InstanceServer() = default;

void InstanceServer::acceptStarts() {
    // Takes every queued connection: EAGAIN means none is left, EINTR retries and EPERM is a peer
    // of another user; any other error is logged and also ends the round until the socket is
    // readable again.
    for (;;) {
        auto taken = m_listener.accept();
        if (!taken) {
            if (taken.error() == EPERM)
                TW_ERROR("a process of another user tried to hand a start over; refused");
            else if (taken.error() != EAGAIN && taken.error() != EINTR)
                TW_ERROR("taking a start: " + errorText(taken.error()));
            if (taken.error() == EINTR)
                continue;
            return;
        }
        // Past kMaxStarts the connection is refused at once and dropped, and the loop goes on to
        // the next.
        if (m_starts.size() >= kMaxStarts) {
            taken->answer("too many starts at once");
            continue;
        }
        Start &start = m_starts.emplace_back(std::move(*taken));
        Start *at = &start;
        start.readable = std::make_unique<QSocketNotifier>(start.incoming.fd(), QSocketNotifier::Read);
        connect(start.readable.get(), &QSocketNotifier::activated, this, [this, at] { readStart(at); });
        start.deadline = std::make_unique<QTimer>();
        start.deadline->setSingleShot(true);
        connect(start.deadline.get(), &QTimer::timeout, this,
                [this, at] { endStart(at, "the request did not come in time"); });
        start.deadline->start(kRequestMs);
        // What came with the connection is read at once.
        readStart(at);
    }
}

void InstanceServer::readStart(Start *start) {
    auto read = start->incoming.read();
    if (!read) {
        endStart(start, read.error());
        return;
    }
    if (!*read)
        return; // more to come
    const instance::Request request = std::move(**read);
    TW_INFO("a start (process " + std::to_string(start->incoming.peer()) + ") handed over " +
            (request.kind == instance::Request::Kind::show ? std::string("a request to show")
             : request.file.empty()                        ? std::string("--editor")
                                                           : "--editor " + request.file.string()));
    // An empty refusal from the callback means the request was taken; the start is answered either
    // way.
    endStart(start, m_onRequest(request));
}

void InstanceServer::endStart(Start *start, std::string_view refusal) {
    if (!refusal.empty())
        TW_ERROR("a start (process " + std::to_string(start->incoming.peer()) +
                 ") was refused: " + std::string(refusal));
    start->incoming.answer(refusal);
    // Its notifier and timer may be the ones calling: they go once this call has returned.
    start->readable->setEnabled(false);
    start->deadline->stop();
    // Removed by address on a later turn; with the notifier disabled and the timer stopped,
    // neither can end this start a second time meanwhile.
    QTimer::singleShot(
        0, this, [this, start] { m_starts.remove_if([start](const Start &s) { return &s == start; }); });
}

} // namespace tw
