// An HTTP server on 127.0.0.1 that answers every GET with a large body sent slowly, so that a
// download stays running (and reports progress) until the client goes away or the test ends; or
// that hangs up part of the way through the body it announced.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tw::testing {

class TrickleServer {
public:
    // `chunk` bytes every `interval`, out of a body of `total` bytes, of which only the first
    // `cutAfter` are sent before the connection is closed.
    explicit TrickleServer(std::size_t total = 200'000'000, std::size_t chunk = 32 * 1024,
                           std::chrono::milliseconds interval = std::chrono::milliseconds(20),
                           std::size_t cutAfter = SIZE_MAX)
        : m_total(total), m_chunk(chunk), m_cutAfter(cutAfter), m_interval(interval) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 32) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~TrickleServer() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        for (auto &t : m_connections)
            t.join();
        ::close(m_listener);
    }

    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Connections the client has closed so far.
    int closedByClient() const { return m_closed.load(); }

private:
    void acceptLoop() {
        for (;;) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 200) < 0 || stopping())
                return;
            if (!(p.revents & POLLIN))
                continue;
            int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    bool stopping() {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    }

    void serve(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(m_total) + "\r\n\r\n";
        bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        const std::vector<char> chunk(m_chunk, 'x');
        for (std::size_t sent = 0; open && sent < m_total && sent < m_cutAfter; sent += m_chunk) {
            std::unique_lock lock(m_mutex);
            // Paces the body; ends at once when the server goes away.
            if (m_wake.wait_for(lock, m_interval, [this] { return m_stopping; }))
                break;
            lock.unlock();
            open = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0;
            if (!open)
                ++m_closed;
        }
        ::close(fd);
    }

    std::size_t m_total, m_chunk, m_cutAfter;
    std::chrono::milliseconds m_interval;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::atomic<int> m_closed{0};
};

} // namespace tw::testing
