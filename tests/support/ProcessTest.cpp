/*
 * Tests starting child programs with Process::start: how output, exit status and stdin writes
 * reach the caller, how a program that cannot start is reported with a shell exit status, and how
 * bare names are found. They also check that children inherit no extra descriptors and do not
 * outlive the handle or a killed parent. Capture supplies the stdout, stderr and exit callbacks,
 * which run on the process's reader thread, so every read of its fields in a test takes its mutex.
 * The last test checks how CommandEnvironment builds the search path.
 */
#include "support/Process.h"
#include "testing/Processes.h"
#include "testing/TempDir.h"
#include "testing/WaitFor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;
using namespace std::chrono_literals;

namespace {

// Collects what a child writes and the order in which the callbacks came.
struct Capture {
    std::mutex mutex;
    std::string out, err;
    // Records "out", "err" and "exit" in arrival order, so a test can check that the exit callback
    // comes last and only once.
    std::vector<std::string> events;
    std::optional<ExitStatus> exit;

    ProcessOptions options(std::string program, std::vector<std::string> args) {
        ProcessOptions o;
        o.program = std::move(program);
        o.arguments = std::move(args);
        o.onStdout = [this](std::string_view p) {
            std::lock_guard lock(mutex);
            out.append(p);
            events.push_back("out");
        };
        o.onStderr = [this](std::string_view p) {
            std::lock_guard lock(mutex);
            err.append(p);
            events.push_back("err");
        };
        o.onExit = [this](ExitStatus s) {
            std::lock_guard lock(mutex);
            exit = s;
            events.push_back("exit");
        };
        return o;
    }
};

// Signal 0 only tests whether the process exists; a zombie still exists, so false here means the
// child was killed and reaped.
bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

TEST(Process, DeliversBothPipesThenTheExitStatus) {
    Capture c;
    // The script writes to both pipes, ends stdout without a newline, and exits with 3.
    auto p = Process::start(
        c.options("sh", {"-c", "printf 'out 1\\n'; printf 'err 1' >&2; printf 'out 2'; exit 3"}));
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_GT(p->pid(), 0);
    auto status = p->wait(20s);
    ASSERT_TRUE(status);
    // The first field says whether a signal ended the child; here it is false and the exit code is
    // 3.
    EXPECT_EQ(*status, (ExitStatus{false, 3}));
    EXPECT_TRUE(p->finished());
    std::lock_guard lock(c.mutex);
    EXPECT_EQ(c.out, "out 1\nout 2");
    EXPECT_EQ(c.err, "err 1");
    ASSERT_FALSE(c.events.empty());
    EXPECT_EQ(c.events.back(), "exit");
    EXPECT_EQ(std::count(c.events.begin(), c.events.end(), "exit"), 1);
}

TEST(Process, SignalDeathsAreReportedAsSuch) {
    Capture c;
    ProcessOptions o = c.options("sleep", {"30"});
    auto p = Process::start(std::move(o));
    ASSERT_TRUE(p);
    p->terminate();
    auto status = p->wait(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{true, SIGTERM}));
    EXPECT_FALSE(status->success());
    // As a shell reports it, a signal death becomes 128 plus the signal number.
    EXPECT_EQ(status->shellStatus(), 128 + SIGTERM);
    p->kill(); // after the reap: reaches nobody
}

TEST(Process, StdinPipeWriteCloseAndBrokenPipe) {
    Capture c;
    ProcessOptions o = c.options("cat", {});
    o.stdinMode = StdinMode::pipe;
    auto p = Process::start(std::move(o));
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->write("hello "));
    ASSERT_TRUE(p->write("world"));
    p->closeStdin();
    // Once stdin is closed, a write fails with a bad-descriptor error instead of reaching the
    // child.
    EXPECT_EQ(p->write("late").error(), std::make_error_code(std::errc::bad_file_descriptor));
    ASSERT_TRUE(p->wait(20s));
    EXPECT_EQ(c.out, "hello world");

    // A child that exits without reading: the write fails, this process lives on.
    Capture c2;
    ProcessOptions o2 = c2.options("true", {});
    o2.stdinMode = StdinMode::pipe;
    auto q = Process::start(std::move(o2));
    ASSERT_TRUE(q);
    ASSERT_TRUE(q->wait(20s));
    // The child has already exited and been reaped, so the pipe has no reader and the write
    // reports broken_pipe as an error.
    auto written = q->write(std::string(1 << 20, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::make_error_code(std::errc::broken_pipe));
}

TEST(Process, ProgramsThatCannotStartGiveShellStatuses) {
    tw::testing::TempDir dir;
    auto plain = dir.write("plain.txt", "not a program\n");
    ::chmod(plain.c_str(), 0644);
    std::filesystem::create_directories(dir / "folder");
    struct Case {
        std::string program;
        int status;
    } cases[] = {
        {(dir / "missing").string(), 127},
        {"tarnwick-no-such-program", 127},
        {plain.string(), 126},
        {(dir / "folder").string(), 126},
        {"", 127},
    };
    for (const auto &c : cases) {
        ProcessOptions o;
        o.program = c.program;
        auto p = Process::start(o);
        // Start failures come back from start itself, not through onExit.
        ASSERT_FALSE(p) << c.program;
        EXPECT_EQ(p.error().status, c.status) << c.program << ": " << p.error().message;
    }
    ProcessOptions o;
    o.program = "true";
    // A missing working folder is reported as 127 too.
    o.workingDirectory = dir / "nowhere";
    auto p = Process::start(o);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().status, 127);
}

TEST(Process, BareNamesResolveInTheChildsEnvironmentNeverFromTheCurrentFolder) {
    tw::testing::TempDir dir;
    auto bin = dir / "bin";
    // The script prints its first argument and TW_PROBE from its environment, then its working
    // folder, so one run shows where the name was resolved, the environment used and the folder.
    auto script = dir.write("bin/tw-stand-in", "#!/bin/sh\necho \"stand-in $1 $TW_PROBE\"\npwd\n");
    ::chmod(script.c_str(), 0755);
    auto work = dir / "work";
    std::filesystem::create_directories(work);
    auto cwdScript = dir.write("work/tw-only-here", "#!/bin/sh\necho ran\n");
    ::chmod(cwdScript.c_str(), 0755);

    // PATH comes from the child's own environment, not this process's.
    Environment env{{"PATH", bin.string() + ":/usr/bin:/bin"}, {"TW_PROBE", "yes"}};
    Capture c;
    ProcessOptions o = c.options("tw-stand-in", {"arg"});
    o.environment = env;
    o.workingDirectory = work;
    auto p = Process::start(std::move(o));
    ASSERT_TRUE(p) << p.error().message;
    ASSERT_TRUE(p->wait(20s));
    EXPECT_EQ(c.out, "stand-in arg yes\n" + work.string() + "\n");

    auto resolved = resolveProgram("tw-stand-in", env);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, script.string());

    // The working folder is not on PATH, so a program found only there must fail to start with
    // 127.
    ProcessOptions here;
    here.program = "tw-only-here";
    here.environment = env;
    here.workingDirectory = work;
    auto cwdChild = Process::start(std::move(here));
    ASSERT_FALSE(cwdChild);
    EXPECT_EQ(cwdChild.error().status, 127);
}

TEST(Process, ChildrenInheritNoOtherDescriptors) {
    int leaky = ::open("/dev/null", O_RDONLY); // deliberately without close-on-exec
    ASSERT_GE(leaky, 0);
    Capture c;
    // $$ is the shell's own pid, so the listing shows the descriptors the child really holds.
    auto p = Process::start(c.options("sh", {"-c", "ls /proc/$$/fd"}));
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->wait(20s));
    ::close(leaky);
    // Only stdin, stdout and stderr reach the child; the descriptor opened here without
    // close-on-exec is not among them.
    EXPECT_EQ(c.out, "0\n1\n2\n");
}

TEST(Process, DestroyingTheHandleKillsTheChild) {
    pid_t pid;
    {
        Capture c;
        auto p = Process::start(c.options("sleep", {"30"}));
        ASSERT_TRUE(p);
        pid = p->pid();
        EXPECT_TRUE(alive(pid));
    }
    EXPECT_FALSE(alive(pid)); // killed and reaped before the destructor returned
}

// The stdout callback destroys the Process that is calling it; after that no further stdout or
// exit callback may run.
TEST(Process, ACallbackMayDestroyItsOwnProcess) {
    std::optional<Process> process;
    std::mutex mutex;
    std::condition_variable cv;
    bool destroyed = false;
    int laterCalls = 0;
    ProcessOptions o;
    o.program = "sh";
    // The child blocks on read until "go" arrives, so its output cannot come before the Process
    // has been moved into the optional.
    o.arguments = {"-c", "read line; echo got; sleep 30"};
    o.stdinMode = StdinMode::pipe;
    o.onStdout = [&](std::string_view) {
        std::lock_guard lock(mutex);
        if (destroyed) {
            ++laterCalls;
            return;
        }
        process.reset();
        destroyed = true;
        cv.notify_all();
    };
    o.onExit = [&](ExitStatus) {
        std::lock_guard lock(mutex);
        ++laterCalls;
    };
    auto started = Process::start(std::move(o));
    ASSERT_TRUE(started);
    pid_t pid = started->pid();
    {
        std::lock_guard lock(mutex);
        process.emplace(std::move(*started));
    }
    {
        // The write happens under the mutex, so the callback cannot reset the optional while it is
        // in use here.
        std::lock_guard lock(mutex);
        ASSERT_TRUE(process->write("go\n"));
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return destroyed; }));
    EXPECT_EQ(laterCalls, 0);
    lock.unlock();
    // The child was killed; wait for its reaping by the detached reader to show.
    for (int i = 0; i < 1000 && alive(pid); ++i)
        ::poll(nullptr, 0, 10);
    EXPECT_FALSE(alive(pid));
}

// The reader thread ends a child without its caller waiting: SIGTERM when its time comes, SIGKILL
// at the deadline for a child that ignores SIGTERM.
TEST(Process, EndWithinSignalsFromTheReader) {
    struct Case {
        const char *script;
        std::chrono::milliseconds termAfter, killAfter;
        int signal;
    };
    for (const auto &[script, termAfter, killAfter, signal] :
         {Case{"trap '' TERM; echo ready; exec sleep 600", 0ms, 100ms, SIGKILL},
          Case{"echo ready; exec sleep 600", 0ms, 100ms, SIGTERM},
          Case{"echo ready; exec sleep 600", 50ms, 600s, SIGTERM}}) {
        SCOPED_TRACE(script);
        Capture c;
        auto p = Process::start(c.options("sh", {"-c", script}));
        ASSERT_TRUE(p);
        // Waiting for "ready" ensures the trap is in place before any signal is sent.
        ASSERT_TRUE(tw::testing::waitFor([&] {
            std::lock_guard lock(c.mutex);
            return !c.out.empty();
        }));
        p->endWithin(termAfter, killAfter);
        auto status = p->wait(60s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, (ExitStatus{true, signal}));
    }
}

TEST(Process, TheReaderThreadCarriesItsName) {
    for (const auto &[name, expected] :
         {std::pair<std::optional<ThreadName>, std::string>{std::nullopt, "tw-proc-reader"},
          {ThreadName("tw-test-reader"), "tw-test-reader"}}) {
        std::string seen;
        ProcessOptions options;
        options.program = "true";
        if (name)
            options.readerName = *name;
        // onExit runs on the reader thread, so the name read there is that thread's; without
        // readerName it is "tw-proc-reader".
        options.onExit = [&seen](ExitStatus) { seen = thisThreadName(); };
        auto p = Process::start(std::move(options));
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->wait(60s));
        EXPECT_EQ(seen, expected);
    }
}

TEST(Process, ExitIsNotHeldBackByGrandchildrenKeepingThePipes) {
    Capture c;
    // The background sleep keeps copies of the pipes open after sh exits; wait must still return
    // with sh's status.
    auto p = Process::start(c.options("sh", {"-c", "sleep 30 & echo $!"}));
    ASSERT_TRUE(p);
    auto status = p->wait(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    // The grandchild's pid is the line the shell echoed; it is killed so it does not linger after
    // the test.
    pid_t grandchild = std::stoi(c.out);
    ::kill(grandchild, SIGKILL);
}

TEST(Process, ChildrenDieWithAParentKilledOutright) {
    // The parent starts one child from a thread that ends at once and one through the login shell
    // (as the language server is), then is killed with SIGKILL: neither child may outlive it.
    tw::testing::TempDir home;
    home.write(".bash_profile", "export FROM_PROFILE=1\n");
    // A random argument that only this test's processes carry, so they can be found by their
    // command lines.
    const std::string marker = "0.000" + std::to_string(std::random_device()()) + "s";
    Capture c;
    ProcessOptions o = c.options(TW_PARENT_PROBE, {marker});
    // The temporary HOME with its .bash_profile and SHELL set to bash give the parent's login
    // shell a known profile.
    auto env = CommandEnvironment::current();
    env["HOME"] = home.path().string();
    env["SHELL"] = "/bin/bash";
    o.environment = env;
    auto parent = Process::start(std::move(o));
    ASSERT_TRUE(parent) << parent.error().message;
    // Returns the parent's "children" report only once its line has ended, so sscanf never reads a
    // half-written pid.
    auto said = [&] {
        std::lock_guard lock(c.mutex);
        const auto at = c.out.find("children ");
        return at == std::string::npos || c.out.find('\n', at) == std::string::npos ? std::string()
                                                                                    : c.out.substr(at);
    };
    ASSERT_TRUE(tw::testing::waitFor([&] { return !said().empty() || parent->finished(); }));
    pid_t direct = 0, shell = 0;
    ASSERT_EQ(std::sscanf(said().c_str(), "children %d %d", &direct, &shell), 2) << c.out << c.err;
    // Both run; the one whose starting thread has ended too.
    auto children = tw::testing::processesWith(marker);
    // The parent carries the marker as its argument too, so it is removed before comparing.
    children.erase(std::remove(children.begin(), children.end(), parent->pid()), children.end());
    std::sort(children.begin(), children.end());
    auto expected = std::vector<pid_t>{direct, shell};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(children, expected);

    parent->kill();
    ASSERT_TRUE(parent->wait(20s));
    // After the parent is killed, processes carrying the marker must all be gone within five
    // seconds; any still found are killed below so the test leaves none running.
    EXPECT_TRUE(tw::testing::waitFor([&] { return tw::testing::processesWith(marker).empty(); }, 5s))
        << "a child outlived its parent";
    for (pid_t pid : tw::testing::processesWith(marker))
        ::kill(pid, SIGKILL);
}

TEST(CommandEnvironment, PrefixStandsOnceAndLeavesNoEmptyElement) {
    // The search path always starts with two fixed folders; an unset or empty PATH gives just
    // those, with no trailing colon.
    EXPECT_EQ(CommandEnvironment::searchPath(nullptr), "/opt/homebrew/bin:/usr/local/bin");
    EXPECT_EQ(CommandEnvironment::searchPath(""), "/opt/homebrew/bin:/usr/local/bin");
    EXPECT_EQ(CommandEnvironment::searchPath("/usr/bin:/bin"),
              "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin");
    // Calling current() several times must not add the fixed folders again: PATH still equals one
    // prefix ahead of this process's own.
    for (int i = 0; i < 3; ++i)
        CommandEnvironment::current();
    const char *own = std::getenv("PATH");
    EXPECT_EQ(CommandEnvironment::current().at("PATH"), CommandEnvironment::searchPath(own));
}

} // namespace
