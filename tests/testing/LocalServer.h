// A scripted HTTP server on 127.0.0.1 (tests/testing/local_server.py) owned by one test: routes are
// set from the test, every request is recorded. Another loopback address (127.0.0.2) makes a
// second host.
#pragma once

#include "testing/TempDir.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {
class Process;
}

namespace tw::testing {

struct RecordedRequest {
    std::string method, path, query, body;
    std::map<std::string, std::string> headers;
};

class LocalServer {
public:
    explicit LocalServer(std::string address = "127.0.0.1");
    ~LocalServer();
    LocalServer(const LocalServer &) = delete;
    LocalServer &operator=(const LocalServer &) = delete;

    // Answers `path` with `status` and `body` from now on. A path with "*" is a pattern (fnmatch's)
    // that answers every path it matches which no plain route names.
    void route(const std::string &path, int status, const std::string &body,
               const std::map<std::string, std::string> &headers = {});
    // Answers `path` with `prefix` and then `size` bytes of `fill` (endless without a size), made
    // as they are sent and gzipped on the fly with `gzip`: bodies too big to hold.
    struct Generated {
        std::string fill = " ";
        std::optional<std::uint64_t> size;
        bool gzip = false;
        std::string prefix;
    };
    void routeGenerated(const std::string &path, int status, const Generated &body,
                        const std::map<std::string, std::string> &headers = {});
    // Answers `path` with the bytes of a file.
    void routeFile(const std::string &path, const std::string &file, int status = 200);
    // "http://<address>:<port>" (no trailing slash).
    std::string base() const;
    std::string url(const std::string &path) const { return base() + path; }
    std::vector<RecordedRequest> requests() const;

private:
    void writeRoutes();
    TempDir m_dir;
    std::map<std::string, std::string> m_routes; // path -> route JSON
    std::string m_address;
    std::shared_ptr<Process> m_process;
    int m_port = 0;
};

} // namespace tw::testing
