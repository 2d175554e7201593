// An HTTP server on 127.0.0.1 that answers every GET with a large body sent slowly, so that a
// download stays running (and reports progress) until the client goes away or the test ends; or
// that hangs up part of the way through the body it announced. With ranges on it answers a
// "Range: bytes=N-M" request with that part (206), as a server a download resumes from does. Byte i
// of the body is bodyByte(i), so a file put together from parts can be checked.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <strings.h>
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

    static char bodyByte(std::size_t i) { return static_cast<char>('a' + i % 23); }
    // Answers ranges from now on (and says so with "Accept-Ranges: bytes").
    void serveRanges() {
        std::lock_guard lock(m_mutex);
        m_ranges = true;
    }
    // The pace from the next chunk on; zero sends as fast as the client takes it.
    void setInterval(std::chrono::milliseconds interval) {
        std::lock_guard lock(m_mutex);
        m_interval = interval;
    }
    // Each request's "Range" header, in the order they came ("" for none).
    std::vector<std::string> rangesAsked() const {
        std::lock_guard lock(m_mutex);
        return m_rangesAsked;
    }
    // The first "Range" asked from the `since`-th request on ("" when none was): a download that
    // resumes asks once without one (for the size), then for the part it lacks.
    std::string firstRangeSince(std::size_t since) const {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = since; i < m_rangesAsked.size(); ++i)
            if (!m_rangesAsked[i].empty())
                return m_rangesAsked[i];
        return {};
    }
    // Where a "bytes=N-..." range starts; none for anything else.
    static std::optional<std::size_t> rangeStart(const std::string &range) {
        std::size_t from = 0;
        if (std::sscanf(range.c_str(), "bytes=%zu-", &from) != 1)
            return std::nullopt;
        return from;
    }
    // How many bytes of `file` differ from the body's.
    static std::size_t bytesUnlikeTheBody(std::string_view file) {
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < file.size(); ++i)
            wrong += file[i] != bodyByte(i);
        return wrong;
    }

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
        std::size_t from = 0, to = m_total; // the part sent: [from, to)
        bool partial = false;
        {
            std::lock_guard lock(m_mutex);
            const std::string range = header(request, "Range");
            m_rangesAsked.push_back(range);
            std::size_t first = 0, last = 0;
            const int read = std::sscanf(range.c_str(), "bytes=%zu-%zu", &first, &last);
            if (m_ranges && read >= 1 && first < m_total) {
                partial = true;
                from = first;
                if (read == 2)
                    to = std::min(m_total, last + 1);
            }
        }
        std::string head =
            std::string(partial ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK") +
            "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(to - from) +
            "\r\n";
        if (partial)
            head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" +
                    std::to_string(m_total) + "\r\n";
        if (ranges())
            head += "Accept-Ranges: bytes\r\n";
        head += "\r\n";
        bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        std::vector<char> chunk;
        for (std::size_t sent = from; open && sent < to && sent - from < m_cutAfter;) {
            std::unique_lock lock(m_mutex);
            // Paces the body; ends at once when the server goes away.
            if (m_interval.count() > 0 && m_wake.wait_for(lock, m_interval, [this] { return m_stopping; }))
                break;
            if (m_stopping)
                break;
            lock.unlock();
            chunk.resize(std::min(m_chunk, to - sent));
            for (std::size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = bodyByte(sent + i);
            open = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0;
            if (!open)
                ++m_closed;
            sent += chunk.size();
        }
        ::close(fd);
    }

    bool ranges() {
        std::lock_guard lock(m_mutex);
        return m_ranges;
    }

    // A request header's value ("" when absent); names compare without case.
    static std::string header(const std::string &request, const std::string &name) {
        std::size_t at = request.find("\r\n");
        while (at != std::string::npos && at + 2 < request.size()) {
            const auto end = request.find("\r\n", at + 2);
            const std::string line = request.substr(at + 2, end - at - 2);
            const auto colon = line.find(':');
            if (colon == name.size() && ::strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
                auto value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                return value;
            }
            at = end;
        }
        return {};
    }

    std::size_t m_total, m_chunk, m_cutAfter;
    std::chrono::milliseconds m_interval;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_ranges = false;
    std::vector<std::string> m_rangesAsked;
    std::atomic<int> m_closed{0};
};

} // namespace tw::testing
