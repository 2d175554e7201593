#include "jsonrpc/ProcessChannel.h"

#include "testing/TempDir.h"
#include "testing/WaitFor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace tw::jsonrpc;
using tw::testing::processAlive;
using tw::testing::TempDir;
using tw::testing::waitFor;

namespace {

// What a channel delivered, and in which order the end and the termination came.
struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::string data;
    std::vector<std::string> order;

    void attach(ProcessChannel &channel) {
        channel.start(
            [this](std::string_view chunk) {
                std::lock_guard lock(mutex);
                data.append(chunk);
            },
            [this] { note("end"); });
    }
    // Notified under the lock: the waiter may take this apart as soon as it sees the event, while
    // a notification made after the unlock would still be using the condition variable.
    void note(const std::string &what) {
        std::lock_guard lock(mutex);
        order.push_back(what);
        cv.notify_all();
    }
    bool waitFor(std::size_t events) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return order.size() >= events; });
    }
};

TEST(ProcessChannel, DeliversTheWholeOutputThenEndsThenReportsTermination) {
    Received received;
    auto channel = ProcessChannel::launch(
        {"/bin/sh",
         {"-c", "read go; i=0; while [ $i -lt 3000 ]; do echo line$i; i=$((i+1)); done; echo oops >&2"}},
        [&] { received.note("terminated on " + tw::thisThreadName()); });
    ASSERT_TRUE(channel) << channel.error().message;
    received.attach(**channel);
    // The child writes once we listen: ended before, it would have nothing to end.
    ASSERT_TRUE((*channel)->write("go\n"));
    ASSERT_TRUE(received.waitFor(2));
    std::string expected;
    for (int i = 0; i < 3000; ++i)
        expected += "line" + std::to_string(i) + "\n";
    EXPECT_EQ(received.data, expected);
    EXPECT_EQ(received.order, (std::vector<std::string>{"end", "terminated on tw-lsp-reader"}));
    EXPECT_EQ((*channel)->stderrTail(), "oops\n");
}

// Waiting on a channel's process waits on its ending: it returns once the process has exited, and at
// the deadline while it still runs.
TEST(ProcessChannel, WaitingForTheEndReturnsAtTheEndOrAtTheDeadline) {
    auto running = ProcessChannel::launch({"/bin/sh", {"-c", "read go; exit 0"}});
    ASSERT_TRUE(running) << running.error().message;
    (*running)->start([](std::string_view) {}, [] {});
    EXPECT_FALSE((*running)->waitForExit(std::chrono::milliseconds(50)));
    EXPECT_FALSE((*running)->waitForExit(std::chrono::milliseconds(-1000)));
    ASSERT_TRUE((*running)->write("go\n"));
    EXPECT_TRUE((*running)->waitForExit(std::chrono::seconds(20)));
    EXPECT_TRUE((*running)->finished());
}

TEST(ProcessChannel, ARefusedLaunchFailsAndNeverReportsTermination) {
    bool terminated = false;
    auto channel = ProcessChannel::launch({"/nonexistent/server", {}}, [&] { terminated = true; });
    ASSERT_FALSE(channel);
    EXPECT_EQ(channel.error().status, 127);
    EXPECT_FALSE(terminated);
}

TEST(ProcessChannel, LoginShellRunsTheCommandWithTheProfileAndTheCallersVariables) {
    TempDir home;
    home.write(".bash_profile", "echo 'profile says hi'\nexport FROM_PROFILE=yes\n");
    tw::testing::ScopedEnv shell("SHELL", "/bin/bash");
    tw::testing::ScopedEnv homeVar("HOME", home.path().c_str());
    ProcessParameters plain{"",
                            {"echo \"$FROM_PROFILE $GREETING $TERM\"; cat"},
                            tw::Environment{{"GREETING", "hello"}},
                            home.path()};
    const auto invocation = loginShellInvocation(plain);
    EXPECT_EQ(invocation.executable, "/bin/bash");
    EXPECT_EQ(invocation.arguments,
              (std::vector<std::string>{"-ilc", " echo \"$FROM_PROFILE $GREETING $TERM\"; cat"}));
    EXPECT_EQ(invocation.environment->at("HOME"), home.path().string());
    EXPECT_EQ(invocation.environment->at("TERM"), "xterm-256color");

    Received received;
    auto channel = ProcessChannel::launch(invocation, [&] { received.note("terminated"); });
    ASSERT_TRUE(channel) << channel.error().message;
    received.attach(**channel);
    ASSERT_TRUE((*channel)->write("typed"));
    (*channel)->closeInput();
    ASSERT_TRUE(received.waitFor(2));
    EXPECT_EQ(received.data, "profile says hi\nyes hello xterm-256color\ntyped");
    EXPECT_FALSE((*channel)->write("late"));

    // The caller's own values win over the defaults.
    plain.environment = tw::Environment{{"TERM", "dumb"}};
    EXPECT_EQ(loginShellInvocation(plain).environment->at("TERM"), "dumb");
}

TEST(ProcessChannel, ReleasingTheChannelEndsAChildThatIgnoresItsInput) {
    pid_t pid;
    {
        auto channel = ProcessChannel::launch({"/bin/sh", {"-c", "trap '' TERM; exec sleep 600"}});
        ASSERT_TRUE(channel);
        pid = (*channel)->pid();
        (*channel)->shutdown(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(tw::testing::waitFor([&] { return !processAlive(pid); })) << "the child outlived its channel";
}

// The end of the output may let go of the channel's last owner: its shutdown then runs on the
// reading thread, inside the end's own callback, and must not wait on itself.
TEST(ProcessChannel, TheLastOwnerMayGoWhenTheOutputEnds) {
    TempDir dir;
    const auto go = dir.path() / "go";
    auto launched = ProcessChannel::launch(
        {"/bin/sh", {"-c", "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done"}});
    ASSERT_TRUE(launched);
    auto holder = std::make_shared<std::shared_ptr<ProcessChannel>>(std::move(*launched));
    auto ended = std::make_shared<std::promise<void>>();
    (*holder)->start([](std::string_view) {},
                     [holder, ended] {
                         holder->reset(); // the last owner
                         ended->set_value();
                     });
    dir.write("go", "");
    EXPECT_EQ(ended->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// Letting go of a channel does not cut its process's grace short: its farewell reaches it, and it
// ends by itself once its input is closed.
TEST(ProcessChannel, AReleasedChannelsProcessGetsItsFarewellAndItsGrace) {
    TempDir dir;
    const auto said = dir.path() / "said";
    tw::ThreadGroup farewells("test farewell", "tw-test-bye");
    pid_t pid;
    {
        auto channel = ProcessChannel::launch(
            {"/bin/sh",
             {"-c", "read line; cat >/dev/null; sleep 0.2; echo \"$line\" > '" + said.string() + "'"}});
        ASSERT_TRUE(channel);
        pid = (*channel)->pid();
        std::shared_ptr<ProcessChannel> held = *channel;
        held->shutdown(
            std::chrono::seconds(30), [held] { EXPECT_TRUE(held->write("farewell\n")); }, farewells);
    }
    EXPECT_TRUE(tw::testing::waitFor([&] { return !processAlive(pid); }));
    EXPECT_EQ(TempDir::read(said), "farewell\n") << "the process was ended before its grace";
}

} // namespace
