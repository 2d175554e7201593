/*
 * Runs a loopback HTTP server on its own thread that takes one connection at a time, parses the
 * request, queues it for the test and then streams a chunked answer built from commands the test
 * thread queues. The two threads share the request and command deques and the stopping flag under
 * one mutex, and every push notifies one condition variable that wakes nextRequest, the command
 * loop in answer and shutdown alike. Connections are served one after another, so a test calls
 * nextRequest, then any writes, then end or abort before the next request can be answered.
 */
#include "StreamingServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace tw::testing {

namespace {

// Loops because send may take only part of the buffer. MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE in the test process. A result of zero or less stops at once and
// reports false.
bool sendAll(int fd, const std::string &data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Goes through unsigned char because tolower on a negative char is undefined. Used to compare
// header names without case.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

// Linear scan over the headers. When a header name was received more than once, the first one
// wins.
std::optional<std::string> StreamingServer::Request::header(const std::string &name) const {
    for (const auto &[n, v] : headers)
        if (lower(n) == lower(name))
            return v;
    return std::nullopt;
}

StreamingServer::StreamingServer(int status) : m_status(status) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    // SO_REUSEADDR lets the address be bound again while earlier sockets still linger after
    // closing.
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Value-initialised, so sin_port is 0 and bind picks a free port. getsockname then reads the
    // chosen port back into m_port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 4) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, once m_listen and m_port are set, because serve reads them.
    m_thread = std::thread([this] { serve(); });
}

// The flag is set under the mutex and all waiters are woken, so an answer waiting for commands can
// return. Shutting down the listening socket makes a blocked accept fail so serve exits. The
// thread is joined before the descriptor is closed.
StreamingServer::~StreamingServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    ::shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    ::close(m_listen);
}

std::string StreamingServer::base() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::optional<StreamingServer::Request> StreamingServer::nextRequest() {
    std::unique_lock lock(m_mutex);
    // The predicate ignores wakeups meant for the command loop. After 20 seconds with no request,
    // the result is nullopt.
    if (!m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return !m_requests.empty(); }))
        return std::nullopt;
    Request r = std::move(m_requests.front());
    m_requests.pop_front();
    return r;
}

void StreamingServer::write(const std::string &piece) {
    {
        std::lock_guard lock(m_mutex);
        // Commands stay queued until a connection is being answered, so writes made before the
        // request arrives go into that request's answer, in order.
        m_commands.push_back({Command::Kind::write, piece});
    }
    m_cv.notify_all();
}

void StreamingServer::end() {
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back({Command::Kind::end, {}});
    }
    m_cv.notify_all();
}

void StreamingServer::abort() {
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back({Command::Kind::abort, {}});
    }
    m_cv.notify_all();
}

void StreamingServer::serve() {
    for (;;) {
        int fd = ::accept(m_listen, nullptr, nullptr);
        // Fails once the destructor shuts the listening socket down, which ends the thread. The
        // stopping check below covers a connection that was just finished.
        if (fd < 0)
            return;
        answer(fd);
        ::close(fd);
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
    }
}

void StreamingServer::answer(int fd) {
    std::string received;
    char buffer[4096];
    std::size_t headEnd;
    // Reads until the blank line that ends the head. If recv gives 0 or an error at any point, the
    // connection is dropped and no request is queued.
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    std::size_t lineEnd = received.find("\r\n");
    const std::string requestLine = received.substr(0, lineEnd);
    request.method = requestLine.substr(0, requestLine.find(' '));
    // For "POST /v1/chat HTTP/1.1", the method is "POST" and the path is the text between the
    // first two spaces, "/v1/chat".
    const auto pathStart = requestLine.find(' ') + 1;
    request.path = requestLine.substr(pathStart, requestLine.find(' ', pathStart) - pathStart);
    std::size_t contentLength = 0;
    // Each header runs from at to the next CRLF, and at then skips that CRLF. Leading spaces are
    // stripped from the value, so "Content-Length: 12" yields 12.
    for (std::size_t at = lineEnd + 2; at < headEnd;) {
        std::size_t end = received.find("\r\n", at);
        std::string line = received.substr(at, end - at);
        auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (lower(name) == "content-length")
            contentLength = std::stoul(value);
        request.headers.emplace_back(name, value);
        at = end + 2;
    }
    // Bytes already read past the head belong to the body. More are read only until the body
    // reaches Content-Length.
    request.body = received.substr(headEnd + 4);
    while (request.body.size() < contentLength) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }
    // The request is published before any answer bytes go out, so the test can inspect it while it
    // controls the stream.
    m_cv.notify_all();

    // The reason phrase is always "Status", whatever the code. Connection: close matches the one
    // answer per connection.
    sendAll(fd, "HTTP/1.1 " + std::to_string(m_status) +
                    " Status\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
                    "Connection: close\r\n\r\n");
    for (;;) {
        Command command;
        {
            std::unique_lock lock(m_mutex);
            // Queued commands are still sent after stopping begins. The answer ends only when
            // stopping is set and the queue is empty.
            m_cv.wait(lock, [this] { return !m_commands.empty() || m_stopping; });
            if (m_commands.empty())
                return;
            command = std::move(m_commands.front());
            m_commands.pop_front();
        }
        switch (command.kind) {
        case Command::Kind::write: {
            char size[32];
            // The chunk size is written in hex: a 26-byte piece is framed as "1a\r\n", then the
            // data, then CRLF. An empty piece produces "0\r\n", which chunked encoding reads as
            // the end of the body.
            std::snprintf(size, sizeof size, "%zx\r\n", command.data.size());
            if (!sendAll(fd, size + command.data + "\r\n"))
                return;
            break;
        }
        case Command::Kind::end:
            // A zero chunk with an empty trailer ends the body, and serve then closes the socket.
            sendAll(fd, "0\r\n\r\n");
            return;
        // The socket is shut down in both directions, so the client sees the connection end in the
        // middle of the body with no terminating chunk.
        case Command::Kind::abort:
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

} // namespace tw::testing
