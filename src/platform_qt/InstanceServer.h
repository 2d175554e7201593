// The running application's side of one application per user and display: takes the requests of
// later starts from the listening socket (see support/SingleInstance.h) in the main thread's event
// loop, without ever waiting on a start: the sockets are read as they become readable, a start is
// given a few seconds to send its request and a few starts at most are heard at once.
#pragma once

#include "support/SingleInstance.h"

#include <QObject>

#include <functional>
#include <list>
#include <string>

class QSocketNotifier;
class QTimer;

namespace tw {

class InstanceServer : public QObject {
    Q_OBJECT
public:
    // How long a start may take to send its request, and how many are heard at once.
    static constexpr int kRequestMs = 5000;
    static constexpr std::size_t kMaxStarts = 8;

    // Listens on `listener` (which outlives the server) from the event loop of the calling thread (the
    // main one); each request goes to `onRequest` there, which says why it refuses it (empty: taken),
    // and the start is told so.
    using OnRequest = std::function<std::string(const instance::Request &)>;
    InstanceServer(instance::Listener &listener, OnRequest onRequest, QObject *parent = nullptr);
    ~InstanceServer() override;

private:
    struct Start;
    void acceptStarts();
    void readStart(Start *start);
    void endStart(Start *start, std::string_view refusal);

    instance::Listener &m_listener;
    OnRequest m_onRequest;
    QSocketNotifier *m_notifier;
    std::list<Start> m_starts;
};

} // namespace tw
