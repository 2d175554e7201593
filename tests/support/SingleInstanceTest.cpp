// One application per user and display, below the application: the request's bytes, the place of
// the lock and the socket, and starts claiming it in one process (a lock taken through another open
// of its file is another start's).
#include "support/SingleInstance.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tw::instance {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using namespace std::chrono_literals;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += char(v);
    return out;
}

TEST(SingleInstanceRequest, EveryRequestComesBackAsItWasAndPiecesWaitForTheRest) {
    const std::string notUtf8 = "/home/u/caf\xE9 \xFF.swift";
    for (const Request &request :
         {Request{}, Request{Request::Kind::editor, {}}, Request{Request::Kind::editor, "/home/u/b.swift"},
          Request{Request::Kind::editor, fs::path(notUtf8)},
          Request{Request::Kind::editor, "/" + std::string(kMaxFileBytes - 1, 'a')}}) {
        const std::string sent = encode(request);
        for (std::size_t cut = 0; cut < sent.size(); cut += std::max<std::size_t>(1, sent.size() / 7)) {
            auto part = decode(std::string_view(sent).substr(0, cut));
            ASSERT_TRUE(part) << cut << ": " << part.error();
            EXPECT_FALSE(*part) << cut;
        }
        auto whole = decode(sent);
        ASSERT_TRUE(whole) << whole.error();
        ASSERT_TRUE(*whole);
        EXPECT_EQ(**whole, request);
    }
    EXPECT_EQ(decode(encode({Request::Kind::editor, fs::path(notUtf8)}))->value().file.native(), notUtf8);
}

TEST(SingleInstanceRequest, AnythingButOneWholeRequestIsRefused) {
    const std::string header = "TWSTART1";
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"another program's bytes", "GET / HTTP/1.1\r\n"},
        {"an unknown kind", header + "X" + bytes({0, 0, 0, 0})},
        {"a name longer than any path", header + "E" + bytes({0, 0, 0x10, 0x01})},
        {"a length far past the bound", header + "E" + bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"a relative name", header + "E" + bytes({0, 0, 0, 7}) + "b.swift"},
        {"a NUL inside the name", header + "E" + bytes({0, 0, 0, 4}) + std::string("/a\0b", 4)},
        {"a file with a request to show", header + "S" + bytes({0, 0, 0, 2}) + "/a"},
        {"two requests", encode({}) + encode({})},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(decode(c.bytes)) << c.what;
}

TEST(SingleInstancePlace, OnePlaceForEachUserAndDisplayInAFolderNobodyElseMayEnter) {
    struct Case {
        const char *display, *wayland, *expected;
    } displays[] = {
        {":0", nullptr, ":0"},
        {":0.1", nullptr, ":0"},
        {"localhost:10.0", nullptr, "localhost:10"},
        {nullptr, "wayland-1", "wayland-1"},
        {"", nullptr, ""},
    };
    for (const auto &c : displays) {
        ScopedEnv display("DISPLAY", c.display);
        ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(currentDisplay(), c.expected) << (c.display ? c.display : "(none)");
    }

    TempDir dir;
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    ScopedEnv tmp("TMPDIR", (dir / "tmp").c_str());
    {
        ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.c_str());
        auto place = placeFor("fun.orvenna.Tarnwick", ":1");
        ASSERT_TRUE(place) << place.error();
        EXPECT_EQ(place->socket, runtime / "fun.orvenna.Tarnwick@:1.socket");
        EXPECT_EQ(place->lock, runtime / "fun.orvenna.Tarnwick@:1.lock");
        // A name that is no file name is written out.
        EXPECT_EQ(placeFor("id", "a/b %\x01")->socket.filename(), "id@a%2Fb%20%25%01.socket");
    }
    // A runtime folder others may enter, or none: a folder of the user's own in the temporary one.
    ::chmod(runtime.c_str(), 0755);
    for (const char *xdg : {runtime.c_str(), static_cast<const char *>(nullptr)}) {
        ScopedEnv variable("XDG_RUNTIME_DIR", xdg);
        auto place = placeFor("fun.orvenna.Tarnwick", ":1");
        ASSERT_TRUE(place) << place.error();
        const fs::path folder = dir / "tmp" / ("fun.orvenna.Tarnwick-" + std::to_string(::geteuid()));
        EXPECT_EQ(place->socket.parent_path(), folder);
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    // One planted there by someone else (a link here) is not used.
    fs::remove_all(dir / "tmp");
    fs::create_directories(dir / "tmp");
    fs::create_directory_symlink(runtime,
                                 dir / "tmp" / ("fun.orvenna.Tarnwick-" + std::to_string(::geteuid())));
    ScopedEnv none("XDG_RUNTIME_DIR", nullptr);
    EXPECT_FALSE(placeFor("fun.orvenna.Tarnwick", ":1"));
    // A socket's path has a bound.
    ScopedEnv deep("XDG_RUNTIME_DIR", runtime.c_str());
    ::chmod(runtime.c_str(), 0700);
    EXPECT_FALSE(placeFor("fun.orvenna.Tarnwick", std::string(120, 'x')));
}

// A running application's side, as the application's event loop does it: takes one start, reads
// its request and answers it.
std::optional<Request> serveOne(Listener &listener, std::string_view refusal = {}) {
    pollfd waiting{listener.fd(), POLLIN, 0};
    if (::poll(&waiting, 1, 20000) != 1)
        return std::nullopt;
    auto start = listener.accept();
    if (!start)
        return std::nullopt;
    for (;;) {
        auto read = start->read();
        if (!read)
            return std::nullopt;
        if (*read) {
            start->answer(refusal);
            return **read;
        }
        pollfd readable{start->fd(), POLLIN, 0};
        if (::poll(&readable, 1, 20000) != 1)
            return std::nullopt;
    }
}

sockaddr_un addressOf(const fs::path &socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    return address;
}

class SingleInstanceClaim : public ::testing::Test {
protected:
    SingleInstanceClaim() { ::chmod(dir.path().c_str(), 0700); }
    // A start waits while another holds the place without listening; once `letGo` ends the other's
    // hold, the waiting start is the first.
    void expectFirstOnceLetGo(const std::function<void()> &letGo) {
        auto next = std::async(std::launch::async, [&] { return claim(place, open); });
        letGo();
        auto taken = next.get();
        ASSERT_TRUE(taken) << taken.error().message;
        EXPECT_TRUE(std::holds_alternative<Listener>(taken->outcome));
    }
    TempDir dir;
    Place place{dir / "app.lock", dir / "app.socket"};
    const Request open{Request::Kind::editor, "/home/u/b.swift"};
};

TEST_F(SingleInstanceClaim, TheFirstListensAndALaterStartHandsItsRequestToIt) {
    auto first = claim(place, {});
    ASSERT_TRUE(first) << first.error().message;
    auto *listener = std::get_if<Listener>(&first->outcome);
    ASSERT_TRUE(listener);
    struct stat info {};
    ASSERT_EQ(::lstat(place.socket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));

    auto second = std::async(std::launch::async, [&] { return claim(place, open); });
    EXPECT_EQ(serveOne(*listener), open);
    auto handed = second.get();
    ASSERT_TRUE(handed) << handed.error().message;
    ASSERT_TRUE(std::holds_alternative<HandedOver>(handed->outcome));
    EXPECT_EQ(std::get<HandedOver>(handed->outcome).pid, ::getpid());

    // Refused by the running one: the start says why, and does not run beside it.
    auto third = std::async(std::launch::async, [&] { return claim(place, {}); });
    EXPECT_EQ(serveOne(*listener, "no thanks"), Request{});
    auto refused = third.get();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().running);
    EXPECT_NE(refused.error().message.find("no thanks"), std::string::npos) << refused.error().message;
}

TEST_F(SingleInstanceClaim, ASocketLeftByAKilledApplicationIsTakenOverAndNothingElseIs) {
    // What a killed application leaves: the socket's file, bound by nobody now, and its lock free.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = addressOf(place.socket);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ::listen(fd, 1);
        ::close(fd);
    }
    {
        auto taken = claim(place, open, {1s, 1s});
        ASSERT_TRUE(taken) << taken.error().message;
        auto *listener = std::get_if<Listener>(&taken->outcome);
        ASSERT_TRUE(listener);
        auto next = std::async(std::launch::async, [&] { return claim(place, open); });
        EXPECT_EQ(serveOne(*listener), open);
        ASSERT_TRUE(next.get());
    }
    // Its end took its socket's file with it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(place.socket)));

    // Something else under the socket's name is left alone: this start runs without the check.
    dir.write("app.socket", "a file of the user's");
    auto refused = claim(place, open);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().running);
    EXPECT_EQ(TempDir::read(place.socket), "a file of the user's");
}

TEST_F(SingleInstanceClaim, AStartWaitsForAnApplicationThatHoldsTheLockToListenOrToEnd) {
    // Another start holds the lock and listens on nothing: it is starting, or ending.
    const int held = ::open(place.lock.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto waited = claim(place, open, {200ms, 1s});
    ASSERT_FALSE(waited);
    EXPECT_TRUE(waited.error().running);
    EXPECT_NE(waited.error().message.find("does not listen"), std::string::npos) << waited.error().message;

    // Once it is gone, the waiting start is the first.
    expectFirstOnceLetGo([&] { ::close(held); });
}

TEST_F(SingleInstanceClaim, AQuittingApplicationIsWaitedForAndOneThatDoesNotAnswerIsNamed) {
    auto first = claim(place, {});
    ASSERT_TRUE(first);
    auto &listener = std::get<Listener>(first->outcome);

    // It takes no request and does not answer (its main thread is stuck): the start gives up.
    auto stuck = claim(place, open, {1s, 300ms});
    ASSERT_FALSE(stuck);
    EXPECT_TRUE(stuck.error().running);
    EXPECT_NE(stuck.error().message.find("did not answer"), std::string::npos) << stuck.error().message;
    EXPECT_NE(stuck.error().message.find(std::to_string(::getpid())), std::string::npos);

    // Quitting: it listens no more but holds the lock until its end; the start then runs.
    listener.stopListening();
    EXPECT_EQ(listener.fd(), -1);
    expectFirstOnceLetGo([&] { first.value().outcome.emplace<HandedOver>(); });
}

TEST_F(SingleInstanceClaim, AStartThatSendsTooMuchOrTooLittleIsRefused) {
    auto first = claim(place, {});
    ASSERT_TRUE(first);
    auto &listener = std::get<Listener>(first->outcome);
    for (const std::string &sent : {std::string("TWSTART1E") + std::string(5000, '/'), std::string("TWST")}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = addressOf(place.socket);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), ssize_t(sent.size()));
        ::shutdown(fd, SHUT_WR);
        pollfd waiting{listener.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 20000), 1);
        auto start = listener.accept();
        ASSERT_TRUE(start);
        EXPECT_EQ(start->peer(), ::getpid());
        Result<std::optional<Request>, std::string> read = std::optional<Request>();
        while (read && !*read) {
            pollfd readable{start->fd(), POLLIN, 0};
            ASSERT_EQ(::poll(&readable, 1, 20000), 1);
            read = start->read();
        }
        ASSERT_FALSE(read) << sent.size();
        start->answer(read.error());
        char answer[64] = {};
        ASSERT_GT(::recv(fd, answer, sizeof answer - 1, 0), 0);
        EXPECT_EQ(std::string(answer).rfind("refused: ", 0), 0u) << answer;
        ::close(fd);
    }
    // None waits now.
    auto none = listener.accept();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), EAGAIN);
}

} // namespace
} // namespace tw::instance
