// One running application per user and display. The first start takes a lock and listens on a local
// socket beside it, in a folder only the user may enter ($XDG_RUNTIME_DIR, else a 0700 folder of the
// user's own in the temporary folder); a later start finds the lock taken, hands its request over the
// socket and ends. A socket left by a killed application is stale: its lock went with the process, so
// the next start takes the lock and listens in its place. Only the holder of the lock ever listens,
// so two starts at once end with one application. No Qt: the application watches the listening
// socket with its own event loop.
#pragma once

#include "base/Result.h"
#include "support/FileDescriptor.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tw::instance {

// What a start asks of the application that runs already.
struct Request {
    enum class Kind : std::uint8_t {
        show,   // nothing but to show itself
        editor, // open the stand-in editor: on `file`, or untitled when `file` is empty
    };
    Kind kind = Kind::show;
    // Absolute (the starting process's working folder is not the running one's), as bytes.
    std::filesystem::path file;
    bool operator==(const Request &) const = default;
};

// The longest file name a request carries, in bytes.
constexpr std::size_t kMaxFileBytes = 4096;

// The request as it goes over the socket: a tag, the kind, the file name's length (4 bytes, big
// endian) and its bytes. At most 13 + kMaxFileBytes bytes.
std::string encode(const Request &request);
// Reads a request from the bytes a start sent so far: none while more are needed; fails (with the
// reason) on anything else than one whole request, or a file name that is not absolute or holds a
// NUL byte. Outside input: any bytes.
Result<std::optional<Request>, std::string> decode(std::string_view bytes);

// The display a start belongs to: $DISPLAY without its screen number (":0.1" is ":0"), else
// $WAYLAND_DISPLAY, else empty.
std::string currentDisplay();

// Where the application of one identifier, user and display keeps its lock and its socket.
struct Place {
    std::filesystem::path lock, socket;
};
// Makes the folder if needed. Fails when no private folder can be had or the socket's path is too long
// for a local socket.
Result<Place, std::string> placeFor(const std::string &identifier, const std::string &display);

// The request went to the running application, which took it.
struct HandedOver {
    pid_t pid = 0; // the running application's process
};

struct Patience {
    // How long a start waits for an application that holds the lock to listen (one starting at the
    // same moment) or to end (one quitting).
    std::chrono::milliseconds start{10000};
    // How long it waits for the running application's answer.
    std::chrono::milliseconds answer{20000};
};

struct Claim;

// Why a start neither listens nor handed its request over.
struct ClaimError {
    // Another application holds the place: it refused the request, did not answer in time, or holds
    // the lock without listening. Else the lock or the socket could not be had at all.
    bool running = false;
    std::string message; // a sentence for the user
};

// Becomes the first start at `place`, or hands `request` to the application that runs there. Blocks
// for about the patience's two times at most; call it before anything else of the application starts.
Result<Claim, ClaimError> claim(const Place &place, const Request &request, Patience patience = {});

// One start's connection to the running application, read without waiting. The peer is a process of
// the same user (checked when taken).
class Incoming {
public:
    Incoming(Incoming &&other) noexcept = default;
    Incoming &operator=(Incoming &&other) noexcept = default;

    int fd() const { return m_fd.get(); }
    pid_t peer() const { return m_peer; }
    // Reads what has come: none while more is needed (wait for the socket to be readable), the
    // request, or why it is not one (too long, malformed, the start went away).
    Result<std::optional<Request>, std::string> read();
    // Answers the start and closes the connection: taken when `refusal` is empty, else refused with
    // it. Never waits (the answer is small; a start that does not read it loses it).
    void answer(std::string_view refusal = {});

private:
    friend class Listener;
    Incoming(FileDescriptor fd, pid_t peer) : m_fd(std::move(fd)), m_peer(peer) {}
    FileDescriptor m_fd;
    pid_t m_peer = 0;
    std::string m_bytes;
};

// The first start's hold: the lock, and the socket it listens on. Ends both at its end.
class Listener {
public:
    Listener(Listener &&other) noexcept = default;
    Listener &operator=(Listener &&) = delete;
    ~Listener();

    // The listening socket (non-blocking; readable when a start waits), -1 once stopped.
    int fd() const { return m_socket.get(); }
    // Takes a start that waits: fails with EAGAIN when none does, with EPERM for a peer of another
    // user (closed at once), or with the errno of accept.
    Result<Incoming, int> accept();
    // Takes no more starts: the socket is closed and its file removed. The lock stays held until the
    // end, so that a start meanwhile waits for this process to end rather than running beside it.
    void stopListening();

private:
    friend Result<Claim, ClaimError> claim(const Place &, const Request &, Patience);
    Listener(FileDescriptor lock, FileDescriptor socket, std::filesystem::path path)
        : m_lock(std::move(lock)), m_socket(std::move(socket)), m_path(std::move(path)) {}
    FileDescriptor m_lock;
    FileDescriptor m_socket;
    std::filesystem::path m_path;
};

// This start is the first (it listens), or it handed its request over.
struct Claim {
    std::variant<Listener, HandedOver> outcome;
};

} // namespace tw::instance
