#include "support/Process.h"

#include "support/FileError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace tw {

namespace {

constexpr std::string_view kWhich = "/usr/bin/which";

Environment snapshotEnvironment() {
    Environment env;
    for (char **e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return env;
}

void closeFd(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

ExitStatus decodeWaitStatus(int status) {
    if (WIFSIGNALED(status))
        return ExitStatus{true, WTERMSIG(status)};
    return ExitStatus{false, WEXITSTATUS(status)};
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // The descriptor comes with close-on-exec set.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    return -1;
#endif
}

std::string trimmed(std::string_view text) {
    auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

bool isExecutableFile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ProcessError spawnError(int err, const std::string &program) {
    int status = (err == ENOENT || err == ENOTDIR) ? 127 : 126;
    return ProcessError{status, fileError(program, err)};
}

thread_local const Process::State *t_reader = nullptr;

// What a child is started with, all made before the fork: between fork and exec the child only
// makes system calls (another thread may have held the allocator's lock at the fork).
struct ChildSetup {
    const char *path = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    StdinMode stdinMode = StdinMode::nullDevice;
    int stdinFd = -1; // StdinMode::pipe: the child's end
    int outFd = -1, errFd = -1;
    const char *workingDirectory = nullptr; // null: stay
    pid_t parent = -1;
};

[[noreturn]] void childFailed(int report) {
    const int error = errno;
    ssize_t written;
    do {
        written = ::write(report, &error, sizeof error);
    } while (written < 0 && errno == EINTR);
    ::_exit(127);
}

// Marks every descriptor from 3 on close-on-exec (the report pipe already is), so the program gets
// none of ours.
void closeOnExecFrom3(int report) {
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    rlimit limit{};
    const long last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                          ? static_cast<long>(limit.rlim_cur)
                          : 65536;
    for (long fd = 3; fd < last; ++fd)
        if (fd != report)
            ::close(static_cast<int>(fd));
}

// In the forked child: the parent-death signal, default signal handling, the three standard
// descriptors, the folder, then the program. Never returns.
[[noreturn]] void becomeChild(const ChildSetup &setup, int report) {
    // Asked for first, then checked: a parent that died before the request would never send it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        childFailed(report);
    if (::getppid() != setup.parent) {
        errno = ESRCH;
        childFailed(report);
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (setup.stdinMode == StdinMode::nullDevice) {
        int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 0 || (fd != 0 && ::dup2(fd, 0) < 0))
            childFailed(report);
    } else if (setup.stdinMode == StdinMode::pipe && ::dup2(setup.stdinFd, 0) < 0) {
        childFailed(report);
    }
    if (::dup2(setup.outFd, 1) < 0 || ::dup2(setup.errFd, 2) < 0)
        childFailed(report);
    if (setup.workingDirectory && ::chdir(setup.workingDirectory) != 0)
        childFailed(report);
    closeOnExecFrom3(report);
    ::execve(setup.path, setup.argv, setup.envp);
    childFailed(report);
}

// A descriptor of ours at 3 or above, so that setting up the child's 0, 1 and 2 never overwrites
// one of the descriptors it still has to copy (this process may run with one of them closed).
bool liftAbove2(int &fd) {
    if (fd < 0 || fd > 2)
        return true;
    int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (lifted < 0)
        return false;
    ::close(fd);
    fd = lifted;
    return true;
}

// Forks and execs; the child's pid, or the errno of what failed before its program ran.
Result<pid_t, int> forkChild(ChildSetup setup) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(errno);
    if (!liftAbove2(report[0]) || !liftAbove2(report[1])) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(error);
    }
    setup.parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        becomeChild(setup, report[1]);
    const int forkError = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return fail(forkError);
    }
    int childError = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childError)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(childError);
    }
    return pid;
}

// Forks every child that is to die with us, on one thread that lives as long as the process: the
// kernel sends the parent-death signal when the *thread* that forked the child ends, so a child
// forked by a pool thread would be killed as soon as that thread retired. A singleton because the
// process truly has one such thread: every child, whoever starts it, must be forked by it.
class Spawner {
public:
    static Spawner &instance() {
        static auto *spawner = new Spawner; // never destroyed: its thread runs until the process ends
        return *spawner;
    }

    Result<pid_t, int> spawn(const ChildSetup &setup) {
        std::packaged_task<Result<pid_t, int>()> job([&setup] { return forkChild(setup); });
        auto result = job.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(&job);
        }
        m_wake.notify_one();
        return result.get();
    }

private:
    Spawner() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        nameThisThread("tw-spawner");
        // No signal handler ever runs on this thread, between a fork and its exec least of all.
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            std::packaged_task<Result<pid_t, int>()> *job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = m_jobs.front();
                m_jobs.pop_front();
            }
            (*job)();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<Result<pid_t, int>()> *> m_jobs;
};

} // namespace

Environment CommandEnvironment::current() {
    static const Environment snapshot = snapshotEnvironment();
    Environment env = snapshot;
    env["PATH"] = searchPath(std::getenv("PATH"));
    return env;
}

std::string CommandEnvironment::searchPath(const char *processPath) {
    std::string path(kPathPrefix);
    if (processPath && *processPath)
        return path + processPath;
    path.pop_back(); // a trailing ":" would add the current folder to the search
    return path;
}

struct Process::State {
    pid_t pid = -1;
    int pidfd = -1;
    int outFd = -1;
    int errFd = -1;

    std::mutex stdinMutex;
    int stdinFd = -1;

    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    bool reaped = false;   // guarded by mutex
    bool finished = false; // guarded by mutex; onExit has returned
    ExitStatus status;     // guarded by mutex

    std::atomic<bool> detached{false}; // the handle is gone: call nothing more

    std::function<void(std::string_view)> onStdout;
    std::function<void(std::string_view)> onStderr;
    std::function<void(ExitStatus)> onExit;

    // Wakes the reader when a deadline is set (endWithin); -1 when the system gave none, and the
    // reader then looks at its deadlines every 20 ms.
    int wakeFd = -1;
    // When the reader sends SIGTERM and SIGKILL; guarded by mutex.
    std::optional<std::chrono::steady_clock::time_point> termAt, killAt;

    ~State() {
        closeFd(pidfd);
        closeFd(outFd);
        closeFd(errFd);
        closeFd(stdinFd);
        closeFd(wakeFd);
    }

    void sendSignal(int sig) {
        std::lock_guard lock(mutex);
        signalLocked(sig);
    }

    // Under mutex.
    void signalLocked(int sig) {
        if (reaped)
            return;
#ifdef SYS_pidfd_send_signal
        if (pidfd >= 0) {
            ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
            return;
        }
#endif
        // Without a pidfd the pid is only ever reaped under this lock, so it is still ours.
        ::kill(pid, sig);
    }

    void endWithin(std::chrono::milliseconds termAfter, std::chrono::milliseconds killAfter) {
        const auto now = std::chrono::steady_clock::now();
        const auto sooner = [](auto &deadline, auto when) {
            if (!deadline || when < *deadline)
                deadline = when;
        };
        {
            std::lock_guard lock(mutex);
            if (reaped)
                return;
            if (termAfter <= std::chrono::milliseconds::zero())
                signalLocked(SIGTERM);
            else
                sooner(termAt, now + termAfter);
            sooner(killAt, now + killAfter);
        }
        if (wakeFd >= 0) {
            const std::uint64_t one = 1;
            while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }

    // Reader thread: sends the signals whose time has come; returns the milliseconds until the
    // next one, -1 when none is due.
    int fireDueSignals() {
        std::lock_guard lock(mutex);
        if (reaped) {
            termAt.reset();
            killAt.reset();
            return -1;
        }
        const auto now = std::chrono::steady_clock::now();
        if (termAt && *termAt <= now) {
            signalLocked(SIGTERM);
            termAt.reset();
        }
        if (killAt && *killAt <= now) {
            signalLocked(SIGKILL);
            killAt.reset();
            termAt.reset();
        }
        std::optional<std::chrono::steady_clock::time_point> next = termAt;
        if (killAt && (!next || *killAt < *next))
            next = killAt;
        if (!next)
            return -1;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        return static_cast<int>(std::clamp<long long>(wait, 1, 60 * 60 * 1000));
    }

    // How long the reader's poll may wait: until the next deadline; without a way to wake it, or
    // to notice the exit (no pidfd), 20 ms at most.
    int pollTimeout(int due) const {
        if (pidfd >= 0 && wakeFd >= 0)
            return due;
        return due < 0 ? 20 : std::min(due, 20);
    }

    void clearWake() {
        std::uint64_t count;
        while (::read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }

    // Reaps the child when it has exited.
    bool tryReap() {
        std::lock_guard lock(mutex);
        if (reaped)
            return true;
        int raw = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &raw, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0)
            return false;
        reaped = true;
        status = r == pid ? decodeWaitStatus(raw) : ExitStatus{false, 127};
        return true;
    }

    // Never blocks in waitpid while holding the lock that signals take.
    void waitForExit() {
        while (!tryReap()) {
            const int due = fireDueSignals();
            pollfd fds[2];
            nfds_t count = 0;
            if (pidfd >= 0)
                fds[count++] = {pidfd, POLLIN, 0};
            if (wakeFd >= 0)
                fds[count++] = {wakeFd, POLLIN, 0};
            const int ready = ::poll(fds, count, pidfd >= 0 ? pollTimeout(due) : 20);
            if (ready > 0 && wakeFd >= 0 && fds[count - 1].revents)
                clearWake();
        }
    }

    void deliver(int fd, std::string_view piece) {
        if (detached.load())
            return;
        auto &callback = fd == outFd ? onStdout : onStderr;
        if (callback)
            callback(piece);
    }

    // Reads one piece from `fd`; closes it at end of file or on error.
    void readOnce(int &fd, char *buf, std::size_t size) {
        ssize_t n = ::read(fd, buf, size);
        if (n > 0) {
            deliver(fd, std::string_view(buf, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            closeFd(fd);
        }
    }

    // Takes what is already in the pipe without waiting for writers that outlive the child.
    void drain(int &fd, char *buf, std::size_t size) {
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        while (fd >= 0) {
            ssize_t n = ::read(fd, buf, size);
            if (n > 0) {
                deliver(fd, std::string_view(buf, static_cast<std::size_t>(n)));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                closeFd(fd);
            }
        }
    }

    void run() {
        t_reader = this;
        std::vector<char> buffer(64 * 1024);
        char *buf = buffer.data();
        const std::size_t size = buffer.size();
        for (;;) {
            const int due = fireDueSignals();
            pollfd fds[4];
            int count = 0;
            int outIndex = -1, errIndex = -1, pidIndex = -1, wakeIndex = -1;
            if (outFd >= 0)
                outIndex = count, fds[count++] = {outFd, POLLIN, 0};
            if (errFd >= 0)
                errIndex = count, fds[count++] = {errFd, POLLIN, 0};
            if (pidfd >= 0)
                pidIndex = count, fds[count++] = {pidfd, POLLIN, 0};
            if (count == 0) {
                waitForExit();
                break;
            }
            if (wakeFd >= 0)
                wakeIndex = count, fds[count++] = {wakeFd, POLLIN, 0};
            // Without a pidfd the exit is noticed by looking now and then.
            int ready = ::poll(fds, static_cast<nfds_t>(count), pollTimeout(due));
            if (ready < 0 && errno != EINTR) {
                waitForExit();
                break;
            }
            if (ready > 0) {
                if (outIndex >= 0 && fds[outIndex].revents)
                    readOnce(outFd, buf, size);
                if (errIndex >= 0 && fds[errIndex].revents)
                    readOnce(errFd, buf, size);
                if (wakeIndex >= 0 && fds[wakeIndex].revents)
                    clearWake();
            }
            bool exited = false;
            if (pidIndex >= 0) {
                if (ready > 0 && fds[pidIndex].revents)
                    exited = tryReap();
            } else {
                exited = tryReap();
            }
            if (exited) {
                drain(outFd, buf, size);
                drain(errFd, buf, size);
                break;
            }
        }
        closeFd(outFd);
        closeFd(errFd);
        ExitStatus final;
        {
            std::lock_guard lock(mutex);
            final = status;
        }
        if (!detached.load() && onExit)
            onExit(final);
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        cv.notify_all();
        t_reader = nullptr;
    }
};

Result<std::string, ProcessError> resolveProgram(const std::string &program, const Environment &environment) {
    if (program.empty())
        return fail(ProcessError{127, "no program given"});
    if (program.find('/') != std::string::npos)
        return program;
    if (::access(std::string(kWhich).c_str(), X_OK) == 0) {
        std::string out;
        std::mutex outMutex;
        ProcessOptions which;
        which.program = std::string(kWhich);
        which.arguments = {program};
        which.environment = environment;
        which.onStdout = [&](std::string_view piece) {
            std::lock_guard lock(outMutex);
            out.append(piece);
        };
        auto started = Process::start(std::move(which));
        if (started) {
            started->wait(std::chrono::hours(1));
            std::lock_guard lock(outMutex);
            auto path = trimmed(out);
            if (!path.empty())
                return path;
        }
        return fail(ProcessError{127, program + ": command not found"});
    }
    auto pathIt = environment.find("PATH");
    std::string_view path =
        pathIt == environment.end() ? std::string_view() : std::string_view(pathIt->second);
    while (!path.empty()) {
        auto colon = path.find(':');
        auto dir = path.substr(0, colon);
        path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
        if (dir.empty())
            continue; // never the current folder
        std::string candidate = std::string(dir) + "/" + program;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return fail(ProcessError{127, program + ": command not found"});
}

Result<Process, ProcessError> Process::start(ProcessOptions options) {
    Environment env = options.environment ? std::move(*options.environment) : CommandEnvironment::current();
    auto resolved = resolveProgram(options.program, env);
    if (!resolved)
        return fail(resolved.error());
    const std::string &path = *resolved;

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(spawnError(errno, path));
    if (S_ISDIR(st.st_mode))
        return fail(spawnError(EISDIR, path));
    if (::access(path.c_str(), X_OK) != 0)
        return fail(spawnError(EACCES, path));
    if (!options.workingDirectory.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(options.workingDirectory, ec))
            return fail(ProcessError{127, options.workingDirectory.string() + ": no such folder"});
    }

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto closeAll = [&] {
        for (int *p : {in, out, err})
            closeFd(p[0]), closeFd(p[1]);
    };
    if ((options.stdinMode == StdinMode::pipe && ::pipe2(in, O_CLOEXEC) != 0) ||
        ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        closeAll();
        return fail(ProcessError{126, "cannot make pipes: " + errorText(e)});
    }

    for (int *p : {in, out, err})
        if (!liftAbove2(p[0]) || !liftAbove2(p[1])) {
            int e = errno;
            closeAll();
            return fail(ProcessError{126, "cannot make pipes: " + errorText(e)});
        }

    std::vector<std::string> argStrings;
    argStrings.reserve(options.arguments.size() + 1);
    argStrings.push_back(options.program);
    for (auto &a : options.arguments)
        argStrings.push_back(std::move(a));
    std::vector<char *> argv;
    for (auto &a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (const auto &[k, v] : env)
        envStrings.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (auto &e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = 0;
    if (options.dieWithParent) {
        ChildSetup setup;
        setup.path = path.c_str();
        setup.argv = argv.data();
        setup.envp = envp.data();
        setup.stdinMode = options.stdinMode;
        setup.stdinFd = in[0];
        setup.outFd = out[1];
        setup.errFd = err[1];
        setup.workingDirectory =
            options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
        auto spawned = Spawner::instance().spawn(setup);
        if (spawned)
            pid = *spawned;
        else
            rc = spawned.error();
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.stdinMode == StdinMode::nullDevice)
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        else if (options.stdinMode == StdinMode::pipe)
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (!options.workingDirectory.empty())
            posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
        // Whatever another library opened without close-on-exec stays out of the child too.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);

        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    if (rc != 0) {
        closeAll();
        return fail(spawnError(rc, path));
    }

    auto state = std::make_shared<State>();
    state->pid = pid;
    state->pidfd = openPidfd(pid);
    state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    state->stdinFd = in[1];
    state->outFd = out[0];
    state->errFd = err[0];
    state->onStdout = std::move(options.onStdout);
    state->onStderr = std::move(options.onStderr);
    state->onExit = std::move(options.onExit);
    // The reader holds the state; it runs detached, and the handle waits for its end by the
    // `finished` flag: a handle kept until the program exits leaves no thread unjoined behind.
    std::thread([s = state, name = options.readerName] {
        nameThisThread(name);
        s->run();
    }).detach();
    return Process(std::move(state));
}

Process::Process(std::shared_ptr<State> state) : m_state(std::move(state)) {}

Process::Process(Process &&other) noexcept = default;

Process &Process::operator=(Process &&other) noexcept {
    if (this != &other) {
        release();
        m_state = std::move(other.m_state);
    }
    return *this;
}

Process::~Process() {
    release();
}

void Process::release() {
    if (!m_state)
        return;
    auto state = std::move(m_state);
    state->detached = true;
    state->sendSignal(SIGKILL);
    {
        std::lock_guard lock(state->stdinMutex);
        closeFd(state->stdinFd);
    }
    if (t_reader == state.get())
        return;
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return state->finished; });
}

pid_t Process::pid() const {
    return m_state ? m_state->pid : -1;
}

Result<void, std::error_code> Process::write(std::string_view bytes) {
    if (!m_state)
        return fail(std::make_error_code(std::errc::bad_file_descriptor));
    std::lock_guard lock(m_state->stdinMutex);
    int fd = m_state->stdinFd;
    if (fd < 0)
        return fail(std::make_error_code(std::errc::bad_file_descriptor));

    // A child that closed its end would raise SIGPIPE, which ends this whole process: block it
    // for this thread and take back the one our write caused.
    sigset_t pipeSet, oldMask, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    int error = 0;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (error == EPIPE && !wasPending) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    if (error)
        return fail(std::error_code(error, std::generic_category()));
    return {};
}

void Process::closeStdin() {
    if (!m_state)
        return;
    std::lock_guard lock(m_state->stdinMutex);
    closeFd(m_state->stdinFd);
}

void Process::terminate() {
    signal(SIGTERM);
}
void Process::kill() {
    signal(SIGKILL);
}

void Process::endWithin(std::chrono::milliseconds termAfter, std::chrono::milliseconds killAfter) {
    if (m_state)
        m_state->endWithin(termAfter, killAfter);
}

void Process::signal(int signalNumber) {
    if (m_state)
        m_state->sendSignal(signalNumber);
}

bool Process::finished() const {
    if (!m_state)
        return true;
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

std::optional<ExitStatus> Process::wait(std::chrono::milliseconds timeout) const {
    if (!m_state || t_reader == m_state.get())
        return std::nullopt;
    std::unique_lock lock(m_state->mutex);
    if (!m_state->cv.wait_for(lock, timeout, [&] { return m_state->finished; }))
        return std::nullopt;
    return m_state->status;
}

} // namespace tw
