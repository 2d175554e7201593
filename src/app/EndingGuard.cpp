#include "app/EndingGuard.h"

#include "app/QuitSteps.h"
#include "app/RecoveryCopies.h"
#include "base/ThreadName.h"
#include "support/FileError.h"
#include "support/Logger.h"
#include "support/SettingsStore.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tw::app {

namespace {

using Clock = std::chrono::steady_clock;

// The signals that end the program the orderly way.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
// Written to the ending thread's pipe to stop it, and when what must be kept is kept.
constexpr char kStop = 0;
constexpr char kKept = -1;

// The handlers are the process's: so are their pipes. One wakes the ending thread, one the event loop.
int g_threadPipe[2] = {-1, -1};
int g_loopPipe[2] = {-1, -1};
std::atomic<Clock::rep> g_askedAt{0};

void handleSignal(int signal) {
    // Only async-signal-safe work here.
    const int saved = errno;
    const char byte = char(signal);
    if (signal != SIGUSR2) {
        Clock::rep none = 0;
        g_askedAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
        [[maybe_unused]] auto n = ::write(g_threadPipe[1], &byte, 1);
    }
    [[maybe_unused]] auto n = ::write(g_loopPipe[1], &byte, 1);
    errno = saved;
}

std::string signalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "signal " + std::to_string(signal);
    }
}

void writeError(const char *text) {
    [[maybe_unused]] auto n = ::write(2, text, std::strlen(text));
}

} // namespace

EndingGuard::EndingGuard(std::function<void(const std::string &)> onSignal)
    : m_onSignal(std::move(onSignal)) {
    if (::pipe2(g_threadPipe, O_CLOEXEC) != 0 || ::pipe2(g_loopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        TW_ERROR("ending: no pipe for the signals: " + errorText(errno));
        return;
    }
    // A signal handler never waits on a full pipe.
    ::fcntl(g_threadPipe[1], F_SETFL, O_NONBLOCK);
    m_notifier = std::make_unique<QSocketNotifier>(g_loopPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { onLoopPipe(); });
    m_thread = std::thread([this] { watch(); });
    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kEndingSignals)
        sigaction(signal, &action, nullptr);
}

EndingGuard::~EndingGuard() {
    if (!m_thread.joinable())
        return;
    const char stop = kStop;
    while (::write(g_threadPipe[1], &stop, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
}

std::optional<Clock::time_point> EndingGuard::askedAt() const {
    const Clock::rep at = g_askedAt.load();
    if (at == 0)
        return std::nullopt;
    return Clock::time_point(Clock::duration(at));
}

void EndingGuard::stallOnSigusr2(int seconds) {
    m_stallSeconds = seconds;
    struct sigaction action = {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &action, nullptr);
}

void EndingGuard::onLoopPipe() {
    char buffer[16];
    for (ssize_t n; (n = ::read(g_loopPipe[0], buffer, sizeof buffer)) > 0;) {
        for (ssize_t i = 0; i < n; ++i) {
            const int signal = buffer[i];
            if (signal == SIGUSR2 && m_stallSeconds > 0) {
                TW_INFO("test hook: the main thread stalls for " + std::to_string(m_stallSeconds) + " s");
                std::this_thread::sleep_for(std::chrono::seconds(m_stallSeconds));
            } else if (signal != SIGUSR2 && !std::exchange(m_ending, true)) {
                m_answered = true;
                TW_INFO("asked to end (" + signalName(signal) + ")");
                m_onSignal(signalName(signal));
            }
        }
    }
}

void EndingGuard::watch() {
    nameThisThread("tw-ending");
    // Once asked: until when the main thread has to take the signal up, and until when to end.
    std::optional<Clock::time_point> answerBy, deadline;
    // The orderly ending is over; the keeping, under way, is waited for (within the deadline).
    bool stopping = false;
    const auto keepingDone = [this] {
        if (m_keeping.joinable())
            m_keeping.join();
    };
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto next = m_answered.load() ? *deadline : std::min(*answerBy, *deadline);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
            timeout = int(std::max<std::int64_t>(0, left.count()));
        }
        pollfd wake{g_threadPipe[0], POLLIN, 0};
        const int ready = ::poll(&wake, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            const bool stuck = !m_answered.load();
            if (!stuck && Clock::now() < *deadline)
                continue; // taken up in time: the orderly ending has until the deadline
            // What must be kept is kept already, or written and given its name now.
            recovery::nameUnfinished();
            char step[96];
            QuitSteps::copyCurrent(step, sizeof step);
            writeError("tarnwick: ending took too long; stopped");
            if (stuck) {
                writeError(" (the main thread did not take the signal up)");
            } else if (step[0] != '\0') {
                writeError(" while ");
                writeError(step);
            }
            writeError("\n");
            ::_exit(1);
        }
        char byte = kStop;
        if (::read(g_threadPipe[0], &byte, 1) != 1)
            continue;
        if (byte == kStop || byte == kKept) {
            stopping = stopping || byte == kStop;
            if (byte == kKept)
                keepingDone();
            if (stopping && !m_keeping.joinable())
                return;
            continue;
        }
        if (deadline)
            continue; // a second signal changes nothing
        const Clock::rep at = g_askedAt.load();
        const Clock::time_point asked = at != 0 ? Clock::time_point(Clock::duration(at)) : Clock::now();
        answerBy = asked + kAnswerWithin;
        deadline = asked + kDeadline;
        // At once, from the text the windows published: the main thread may be stuck, and a session
        // that ends may kill the process soon after asking. On a thread of its own, so that this one
        // keeps the deadline however long the disk takes.
        m_keeping = std::thread([until = *deadline] {
            nameThisThread("tw-ending-keep");
            RecoveryKeeper::keepAll(until);
            SettingsStore::flushAll();
            const char kept = kKept;
            while (::write(g_threadPipe[1], &kept, 1) < 0 && errno == EINTR) {
            }
        });
    }
}

} // namespace tw::app
