// Answers the chat benches stream, the service's event that carries a piece of one, and the
// service's reading of a request and writing of its answer.
#pragma once

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstddef>
#include <cstdlib>
#include <string>

namespace tw::bench {

// What answers look like: prose with inline code and links, lists, code blocks and tables.
inline std::string mixed(std::size_t bytes) {
    std::string out;
    for (int n = 1; out.size() < bytes; ++n) {
        const std::string i = std::to_string(n);
        out += "## Step " + i +
               "\n\nTo sort the array in place, call `sort()`; to keep the original, use "
               "`sorted()` which returns a **new** array. See [the guide](https://example.com/" +
               i + ") for the *details*, and mind the cost of copying large arrays.\n\n";
        out += "1. Pick the order\n2. Call `sort(by:)` with a closure\n3. Check the result\n\n";
        out += "```swift\nstruct Item" + i + " {\n    let name: String\n    let size: Int\n}\n\n";
        for (int line = 0; line < 12; ++line)
            out += "let items" + std::to_string(line) + " = list.filter { $0.size > " + std::to_string(line) +
                   " }.sorted { $0.name < $1.name }\n";
        out += "```\n\n| Call | Result | Cost |\n|:--|:--|--:|\n| `sort()` | in place | O(n log n) |\n"
               "| `sorted()` | a copy | O(n) more |\n\n";
        out += "- a first point about `Array`\n- a second point, longer, that goes on to explain why "
               "one would rather not copy\n  a large array inside a loop\n\n";
    }
    out.resize(bytes);
    return out;
}

// Raw HTML as an answer may hold it: a <div> block of 50,000 <span>s, then a paragraph of 100,000
// <b>b</b> (3.1 MB).
inline std::string rawHTML() {
    std::string out = "<div>";
    for (int i = 0; i < 50000; ++i)
        out += "<span class=\"token keyword\">value" + std::to_string(10000 + i) + "</span> ";
    out += "</div>\n\n";
    for (int i = 0; i < 100000; ++i)
        out += "<b>b</b>";
    return out;
}

// One server-sent event of the chat service carrying `content`.
inline std::string event(const std::string &content) {
    return "data: " +
           nlohmann::json{{"created", 9}, {"id", "c1"}, {"choices", {{{"delta", {{"content", content}}}}}}}
               .dump() +
           "\n\n";
}

// The whole of one HTTP request on `fd`: its head and, by its Content-Length, its body.
inline std::string readRequest(int fd) {
    std::string head;
    char buffer[65536];
    std::size_t bodyAt = std::string::npos, length = 0;
    while (true) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(n));
        if (bodyAt == std::string::npos && (bodyAt = head.find("\r\n\r\n")) != std::string::npos) {
            bodyAt += 4;
            const auto at = head.find("ontent-Length: ");
            if (at != std::string::npos && at < bodyAt)
                length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
        }
        if (bodyAt != std::string::npos && head.size() >= bodyAt + length)
            break;
    }
    return head;
}

// Writes all of `data` to the socket `fd`; false once the other side is gone.
inline bool writeAll(int fd, const std::string &data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A service on 127.0.0.1 served by a child process, one connection at a time (its CPU is no part of
// the application's): made before any thread of the bench starts. The child runs `serve` with the
// listening socket and two pipes, orders coming in on `m_toChild` and reports going out on
// `m_fromChild` (in the parent, the other ends under the same names).
class ForkedService {
public:
    ForkedService(const ForkedService &) = delete;
    ForkedService &operator=(const ForkedService &) = delete;
    virtual ~ForkedService() {
        if (m_child > 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

protected:
    ForkedService() = default;
    // Listens, makes the pipes and forks; the child serves and ends.
    void start() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(m_listen, 8);
        socklen_t size = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            std::abort();
        m_child = fork();
        if (m_child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(toChild[1]);
            close(fromChild[0]);
            m_toChild = toChild[0];
            m_fromChild = fromChild[1];
            serve();
            _exit(0);
        }
        close(m_listen);
        close(toChild[0]);
        close(fromChild[1]);
        m_toChild = toChild[1];
        m_fromChild = fromChild[0];
    }
    // The child's loop: each connection in turn, its request read and answered by `answer`.
    [[noreturn]] void serve() {
        while (true) {
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            answer(fd, readRequest(fd));
            shutdown(fd, SHUT_RDWR);
            close(fd);
        }
    }
    // Answers one request, `head` its request line and headers, on `fd`.
    virtual void answer(int fd, const std::string &head) = 0;
    // A whole JSON answer that closes the connection.
    static std::string reply(const std::string &status, const std::string &body) {
        return "HTTP/1.1 " + status +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }
    // The token exchange's answer: a token that never expires.
    static std::string tokenReply() {
        return reply("200 OK", R"({"token": "tid=1;exp=9999999999", "expires_at": 9999999999})");
    }

    int m_listen = -1;
    int m_port = 0;
    pid_t m_child = -1;
    int m_toChild = -1, m_fromChild = -1;
};

} // namespace tw::bench
