// An HTTP server on 127.0.0.1 for one test that answers with a chunked body the test writes piece
// by piece, so a test can check what a client does between two pieces without waiting for time.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::testing {

class StreamingServer {
public:
    struct Request {
        std::string method, path, body;
        std::vector<std::pair<std::string, std::string>> headers;         // as received
        std::optional<std::string> header(const std::string &name) const; // compared without case
    };

    // Answers every request with `status` and a chunked body made of what write() hands it.
    explicit StreamingServer(int status = 200);
    ~StreamingServer();
    StreamingServer(const StreamingServer &) = delete;
    StreamingServer &operator=(const StreamingServer &) = delete;

    std::string base() const; // "http://127.0.0.1:<port>"

    // Waits (up to a generous time) for the next request's head and body; none when none came.
    std::optional<Request> nextRequest();
    // Sends one chunk of the current answer.
    void write(const std::string &piece);
    // Ends the current answer (the zero chunk); the connection closes and the next request may come.
    void end();
    // Drops the current connection without ending the body.
    void abort();

private:
    void serve();
    void answer(int fd);

    int m_status;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Request> m_requests;
    struct Command {
        enum class Kind { write, end, abort } kind;
        std::string data;
    };
    std::deque<Command> m_commands;
    bool m_stopping = false;
};

} // namespace tw::testing
