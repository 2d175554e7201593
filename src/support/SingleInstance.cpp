/*
 * Keeps one running application per user and display by pairing an advisory lock file with a local
 * socket beside it. claim tries the lock without blocking: the holder removes any stale socket,
 * listens in listenAt, and keeps both descriptors inside a Listener. A start that finds the lock
 * taken calls handOver instead: it connects, checks that the peer is the same user, sends the
 * encoded request, half-closes, and waits for one line back. It retries every kLookAgain until
 * patience.start runs out. On the running side, Listener::accept yields an Incoming, whose read
 * feeds non-blocking bytes to decode until one whole request forms, and answer replies "ok" or a
 * refusal.
 */
#include "support/SingleInstance.h"

#include "support/FileError.h"
#include "support/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tw::instance {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTag = "TWSTART1";
// Tag, one kind letter, then a four-byte big-endian length: 8 + 1 + 4 = 13 bytes before the file
// name.
constexpr std::size_t kHeader = kTag.size() + 1 + 4;
// The answer: "ok" or "refused: " and why, on one line.
constexpr std::size_t kMaxAnswer = 1024;
// handOver compares the whole answer with this, so "ok" followed by anything else is treated as a
// refusal.
constexpr std::string_view kTaken = "ok\n";
constexpr std::string_view kRefused = "refused: ";
// How often a start looks again for an application that holds the lock but does not listen yet.
constexpr std::chrono::milliseconds kLookAgain{20};

// The zeroed address plus the strict size check always leave a terminating zero byte; a path
// exactly sizeof sun_path bytes long is refused.
bool fillAddress(const fs::path &path, sockaddr_un &address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string &bytes = path.native();
    if (bytes.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, bytes.data(), bytes.size());
    return true;
}

// The process at the other end of a local socket, and its user.
std::optional<ucred> peerOf(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // SO_PEERCRED reports the pid and uid of the process at the other end, as they were at connect
    // time.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials;
}

// The display's name as a file name: printable ASCII but "/" and "%" kept, every other byte %XX.
std::string fileNameOf(std::string_view display) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : display) {
        const auto byte = static_cast<unsigned char>(c);
        // Escaping "%" as well keeps the mapping one-to-one, so two displays never share a file
        // name. For example ":0" stays ":0", while "a b" becomes "a%20b" and "/" becomes "%2F".
        if (byte > 0x20 && byte < 0x7F && c != '/' && c != '%') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

// Listens on `path`, taking the place of a socket a killed application left there. Called with the
// lock held, so that no running application's socket is ever taken away.
Result<FileDescriptor, std::string> listenAt(const fs::path &path) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at the path counts as "not a socket" and is
    // left alone.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            return fail(path.string() + " is there and is not a socket");
        if (::unlink(path.c_str()) != 0)
            return fail("the stale socket " + path.string() + " cannot be removed: " + errorText(errno));
    }
    sockaddr_un address;
    if (!fillAddress(path, address))
        return fail(path.string() + " is too long for a local socket");
    // Non-blocking, so accept on the listener returns EWOULDBLOCK rather than stalling the event
    // loop.
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return fail("no local socket: " + errorText(errno));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        const int error = errno;
        return fail("cannot listen on " + path.string() + ": " + errorText(error));
    }
    // The runtime folder's files are kept from its periodic clean-up by this bit.
    ::chmod(path.c_str(), S_ISVTX | 0600);
    return fd;
}

// What one attempt to hand the request over came to.
struct Attempt {
    // Defaults to nobody, so each bare `return attempt;` below means "look again".
    enum class Kind { taken, nobody, failed } kind = Kind::nobody;
    HandedOver handedOver;
    std::string error;
};

// Sends `request` to whoever listens at `path` and waits for the answer. Nobody: no one listens (the
// application holding the lock is starting, or ended), or it went away before answering.
Attempt handOver(const fs::path &path, const Request &request, std::chrono::milliseconds patience) {
    Attempt attempt;
    sockaddr_un address;
    if (!fillAddress(path, address))
        return {Attempt::Kind::failed, {}, path.string() + " is too long for a local socket"};
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (fd < 0)
        return {Attempt::Kind::failed, {}, "no local socket: " + errorText(errno)};
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // ENOENT means there is no socket file yet; ECONNREFUSED means a file with no listener
        // behind it. Both are a holder starting or ending, so the caller retries.
        if (errno == ENOENT || errno == ECONNREFUSED)
            return attempt;
        return {Attempt::Kind::failed, {}, "cannot reach the running application: " + errorText(errno)};
    }
    const auto peer = peerOf(fd);
    // A socket owned by another user at this path gets no request at all.
    if (!peer || peer->uid != ::geteuid())
        return {Attempt::Kind::failed, {}, path.string() + " is not this user's"};
    attempt.handedOver.pid = peer->pid;
    const std::string bytes = encode(request);
    for (std::size_t sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL turns a peer that closed into an EPIPE error instead of a SIGPIPE that
        // would end this start.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return attempt; // gone meanwhile
        sent += std::size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    const auto deadline = Clock::now() + patience;
    char buffer[256];
    for (;;) {
        // Recomputed on every turn, so EINTR and partial reads never stretch the total wait past
        // patience.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return {Attempt::Kind::failed,
                    {},
                    "the running application (process " + std::to_string(peer->pid) + ") did not answer in " +
                        std::to_string(patience.count() / 1000) + " s"};
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(left.count()));
        if (polled < 0 && errno != EINTR)
            return {Attempt::Kind::failed, {}, "waiting for the running application: " + errorText(errno)};
        // A poll timeout returns 0 and loops back to the deadline check, which then fails.
        if (polled <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, std::size_t(n));
        if (answer.size() > kMaxAnswer || answer.find('\n') != std::string::npos)
            break;
    }
    if (answer == kTaken) {
        attempt.kind = Attempt::Kind::taken;
        return attempt;
    }
    // Closed without a word: it was ending. A start now waits for it to be gone.
    if (answer.empty())
        return attempt;
    // Cut to kMaxAnswer, one trailing newline dropped, the prefix removed. For example "refused:
    // busy\n" becomes "busy".
    answer.resize(std::min(answer.size(), kMaxAnswer));
    if (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    if (answer.rfind(kRefused, 0) == 0)
        answer.erase(0, kRefused.size());
    return {Attempt::Kind::failed,
            {},
            "the running application (process " + std::to_string(peer->pid) +
                ") refused the request: " + answer};
}

} // namespace

// Example: an editor request for "/a" gives the tag, 'E', bytes 00 00 00 02 and "/a", 15 bytes in
// all.
std::string encode(const Request &request) {
    const std::string &file = request.file.native();
    std::string out(kTag);
    out += request.kind == Request::Kind::editor ? 'E' : 'S';
    const auto size = std::uint32_t(file.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((size >> shift) & 0xFF);
    out += file;
    return out;
}

Result<std::optional<Request>, std::string> decode(std::string_view bytes) {
    // Only the bytes received so far are compared, so three correct tag bytes wait for more, while
    // a wrong first byte fails at once.
    const std::size_t tag = std::min(bytes.size(), kTag.size());
    if (bytes.substr(0, tag) != kTag.substr(0, tag))
        return fail(std::string("not a request of this program"));
    if (bytes.size() < kHeader)
        return std::optional<Request>();
    Request request;
    switch (bytes[kTag.size()]) {
    case 'S':
        request.kind = Request::Kind::show;
        break;
    case 'E':
        request.kind = Request::Kind::editor;
        break;
    default:
        return fail(std::string("an unknown request"));
    }
    std::uint32_t size = 0;
    for (std::size_t i = kTag.size() + 1; i < kHeader; ++i)
        size = (size << 8) | static_cast<unsigned char>(bytes[i]);
    // Checked before the body arrives, so an oversized length fails immediately instead of waiting
    // for bytes that never come.
    if (size > kMaxFileBytes)
        return fail("a file name of " + std::to_string(size) + " bytes (at most " +
                    std::to_string(kMaxFileBytes) + ")");
    if (bytes.size() < kHeader + size)
        return std::optional<Request>();
    if (bytes.size() > kHeader + size)
        return fail(std::string("more than one request"));
    const std::string_view file = bytes.substr(kHeader);
    if (request.kind == Request::Kind::show && !file.empty())
        return fail(std::string("a file with a request to show"));
    // An empty file is allowed for an editor request, which means untitled.
    if (!file.empty() && (file.front() != '/' || file.find('\0') != std::string_view::npos))
        return fail(std::string("a file name that is not an absolute path"));
    request.file = fs::path(std::string(file));
    return std::optional<Request>(std::move(request));
}

std::string currentDisplay() {
    if (const char *display = std::getenv("DISPLAY"); display && *display) {
        std::string name = display;
        // ":0.1" and ":0" are one X server (its screens 1 and 0).
        const auto colon = name.rfind(':');
        // The dot is searched for only after the last colon, so "host.example:0.1" becomes
        // "host.example:0". Without a colon the name stays whole.
        const auto dot = name.find('.', colon == std::string::npos ? 0 : colon);
        if (colon != std::string::npos && dot != std::string::npos)
            name.resize(dot);
        return name;
    }
    if (const char *wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        return wayland;
    return {};
}

Result<Place, std::string> placeFor(const std::string &identifier, const std::string &display) {
    fs::path folder = paths::runtimeFolder();
    if (folder.empty()) {
        // Fallback folder named "<identifier>-<euid>", so users sharing a temporary folder each
        // get their own.
        folder = paths::temporaryFolder() / (identifier + "-" + std::to_string(::geteuid()));
        if (const int error = paths::makePrivateFolder(folder))
            return fail("no private folder for the running application's socket (" + folder.string() +
                        "): " + errorText(error));
    }
    const std::string name = identifier + "@" + fileNameOf(display);
    Place place{folder / (name + ".lock"), folder / (name + ".socket")};
    sockaddr_un address;
    // Checked here so that an unusable socket path fails before claim takes any lock.
    if (!fillAddress(place.socket, address))
        return fail(place.socket.string() + " is too long for a local socket");
    return place;
}

Result<Claim, ClaimError> claim(const Place &place, const Request &request, Patience patience) {
    // O_NOFOLLOW makes open fail if the lock path is a symbolic link.
    FileDescriptor lockFile(::open(place.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    const int lock = lockFile.get();
    if (lock < 0)
        return fail(ClaimError{false, "cannot open " + place.lock.string() + ": " + errorText(errno)});
    ::fchmod(lock, S_ISVTX | 0600);
    const auto deadline = Clock::now() + patience.start;
    for (;;) {
        // The kernel drops a flock when its holder dies, which is what makes a leftover socket
        // provably stale.
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            auto listening = listenAt(place.socket);
            if (!listening)
                return fail(ClaimError{false, listening.error()});
            // The lock descriptor moves into the Listener and stays held for as long as the
            // Listener lives.
            return Claim{Listener(std::move(lockFile), std::move(*listening), place.socket)};
        }
        // EWOULDBLOCK means another process holds the lock; EINTR is simply tried again through
        // the hand-over path.
        if (errno != EWOULDBLOCK && errno != EINTR)
            return fail(ClaimError{false, "cannot lock " + place.lock.string() + ": " + errorText(errno)});
        // Each attempt may block up to patience.answer, so the whole call can take start plus
        // answer.
        Attempt attempt = handOver(place.socket, request, patience.answer);
        if (attempt.kind == Attempt::Kind::taken)
            return Claim{attempt.handedOver};
        if (attempt.kind == Attempt::Kind::failed)
            return fail(ClaimError{true, attempt.error});
        if (Clock::now() > deadline)
            return fail(ClaimError{true, "another start holds " + place.lock.string() +
                                             " but does not listen on " + place.socket.string()});
        // The holder is starting (it listens right after taking the lock) or ending (its lock goes
        // with it): both are a moment away.
        std::this_thread::sleep_for(kLookAgain);
    }
}

Result<std::optional<Request>, std::string> Incoming::read() {
    char buffer[1024];
    for (;;) {
        // MSG_DONTWAIT keeps this read from ever blocking the event loop.
        const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing more for now: decode what has come, which may still be "need more".
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return decode(m_bytes);
        if (n < 0)
            return fail("reading the request: " + errorText(errno));
        // The start closed its write side, so the bytes must already form a whole request.
        if (n == 0) {
            auto whole = decode(m_bytes);
            if (whole && !*whole)
                return fail(std::string("the request ended early"));
            return whole;
        }
        m_bytes.append(buffer, std::size_t(n));
        // Capped at 13 + kMaxFileBytes, the largest request encode can produce.
        if (m_bytes.size() > kHeader + kMaxFileBytes)
            return fail(std::string("the request is too long"));
    }
}

void Incoming::answer(std::string_view refusal) {
    if (!m_fd)
        return;
    // An empty refusal gives "ok\n"; "busy" gives "refused: busy\n".
    std::string text =
        refusal.empty() ? std::string(kTaken) : std::string(kRefused) + std::string(refusal) + "\n";
    text.resize(std::min(text.size(), kMaxAnswer));
    // Best effort: a start that went away does not hear it.
    (void)::send(m_fd.get(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // Resetting makes any later call return at the null check.
    m_fd.reset();
}

Listener::~Listener() {
    stopListening();
}

Result<Incoming, int> Listener::accept() {
    if (!m_socket)
        return fail(EBADF);
    // Mapping EWOULDBLOCK to EAGAIN lets callers test a single value.
    FileDescriptor fd(::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd)
        return fail(errno == EWOULDBLOCK ? EAGAIN : errno);
    const auto peer = peerOf(fd.get());
    // A connection from another user's process is rejected with EPERM.
    if (!peer || peer->uid != ::geteuid())
        return fail(EPERM);
    return Incoming(std::move(fd), peer->pid);
}

void Listener::stopListening() {
    if (!m_socket)
        return;
    // Removed while the lock is held: it is ours.
    ::unlink(m_path.c_str());
    m_socket.reset();
}

} // namespace tw::instance
