/*
 * Runs a Python HTTP server script as a child process and steers it through two files in the
 * server's own temporary folder: routes.json, which each route call rewrites whole, and
 * requests.jsonl, which requests() reads back line by line. The constructor writes the routes
 * file, starts the script and blocks until the script prints its port as the first line on stdout.
 * The destructor closes the script's stdin, waits up to five seconds, then kills it.
 */
#include "testing/LocalServer.h"

#include "support/Process.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace tw::testing {

namespace {
// Collects 6 bits per character; bits starts at -8 so a byte is emitted once 8 are held, and the
// first character outside the alphabet, such as '=' padding, stops decoding. Example "TQ==": 'T'
// (19) gives bits -2; 'Q' (16) makes val 1232, bits 4, emitting (1232>>4)&0xFF = 77, 'M'; then '='
// ends it, giving "M".
std::string base64Decode(const std::string &in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -8;
    for (unsigned char c : in) {
        auto pos = chars.find(c);
        if (pos == std::string::npos)
            break;
        val = (val << 6) + static_cast<int>(pos);
        bits += 6;
        if (bits >= 0) {
            out.push_back(char((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}
} // namespace

LocalServer::LocalServer(std::string address) : m_address(std::move(address)) {
    // Written before the start so routes.json exists, as an empty object, when the script is
    // handed its path.
    writeRoutes();
    // Shared with the callbacks, which may run after this constructor has returned.
    struct Startup {
        std::mutex mutex;
        std::condition_variable cv;
        std::string out;
        bool ended = false;
    };
    auto st = std::make_shared<Startup>();
    ProcessOptions o;
    o.program = "/usr/bin/python3"; // the system one: starts far faster than a version manager's shim
    o.arguments = {TW_SOURCE_DIR "/tests/testing/local_server.py", (m_dir / "routes.json").string(),
                   (m_dir / "requests.jsonl").string(), m_address};
    // A pipe so the destructor's closeStdin can tell the script to end.
    o.stdinMode = StdinMode::pipe;
    // The port line may come in several pieces, so pieces are joined and the waiter checks for a
    // newline.
    o.onStdout = [st](std::string_view piece) {
        std::lock_guard lock(st->mutex);
        st->out += piece;
        st->cv.notify_all();
    };
    // Lets the wait return at once if the script ends before printing its port.
    o.onExit = [st](ExitStatus) {
        std::lock_guard lock(st->mutex);
        st->ended = true;
        st->cv.notify_all();
    };
    auto started = Process::start(std::move(o));
    if (!started)
        throw std::runtime_error("cannot start the local server: " + started.error().message);
    m_process = std::make_shared<Process>(std::move(*started));
    std::unique_lock lock(st->mutex);
    // Fails after 20 seconds without a line, and also when the script has ended, even if a line
    // did arrive.
    if (!st->cv.wait_for(lock, std::chrono::seconds(20),
                         [&] { return st->ended || st->out.find('\n') != std::string::npos; }) ||
        st->ended)
        throw std::runtime_error("the local server did not start");
    // The port is the text before the first newline; std::stoi throws if it does not start with a
    // number.
    m_port = std::stoi(st->out.substr(0, st->out.find('\n')));
}

LocalServer::~LocalServer() {
    if (m_process) {
        m_process->closeStdin();
        // Gives the script up to five seconds to end on its own before kill().
        m_process->wait(std::chrono::seconds(5));
        m_process->kill();
    }
}

void LocalServer::route(const std::string &path, int status, const std::string &body,
                        const std::map<std::string, std::string> &headers) {
    // Routes are kept as JSON text keyed by path; routing a path again replaces its route.
    m_routes[path] = nlohmann::json{{"status", status}, {"body", body}, {"headers", headers}}.dump();
    writeRoutes();
}

void LocalServer::routeGenerated(const std::string &path, int status, const Generated &body,
                                 const std::map<std::string, std::string> &headers) {
    nlohmann::json generate{{"fill", body.fill}, {"gzip", body.gzip}, {"prefix", body.prefix}};
    // A null size is the endless body described in the header.
    generate["size"] = body.size ? nlohmann::json(*body.size) : nlohmann::json(nullptr);
    m_routes[path] = nlohmann::json{{"status", status}, {"generate", generate}, {"headers", headers}}.dump();
    writeRoutes();
}

void LocalServer::routeFile(const std::string &path, const std::string &file, int status) {
    m_routes[path] = nlohmann::json{{"status", status}, {"bodyFile", file}}.dump();
    writeRoutes();
}

// Rebuilds the whole file from every route each time; the temporary ofstream is flushed and closed
// at the end of its statement, before the rename, and the rename replaces routes.json within one
// folder, so the server sees either the old file or the new one, never half of one.
void LocalServer::writeRoutes() {
    nlohmann::json all = nlohmann::json::object();
    for (const auto &[path, route] : m_routes)
        all[path] = nlohmann::json::parse(route);
    auto tmp = m_dir / "routes.json.tmp";
    std::ofstream(tmp) << all.dump();
    std::filesystem::rename(tmp, m_dir / "routes.json");
}

std::string LocalServer::base() const {
    return "http://" + m_address + ":" + std::to_string(m_port);
}

std::vector<RecordedRequest> LocalServer::requests() const {
    std::vector<RecordedRequest> out;
    // Reread on every call, so it holds every request recorded up to now.
    std::ifstream in(m_dir / "requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        // A line that does not parse, such as one still being written, is skipped.
        if (j.is_discarded())
            continue;
        // Bodies are stored base64-encoded in the file and decoded here.
        RecordedRequest r{j["method"], j["path"], j["query"], base64Decode(j["body"]), {}};
        for (auto &[k, v] : j["headers"].items())
            r.headers[k] = v;
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace tw::testing
