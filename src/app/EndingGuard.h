// The program's ending on a signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT: the session ending, a terminal
// closing, Control-C): nothing typed or set is lost and the process is gone within a few seconds,
// whatever the main thread is doing and however slow the disk. The signal wakes a thread of this
// guard's own at once, which starts another that keeps every document's unsaved text as a recovery
// copy from the text each window last published (see RecoveryKeeper) and writes the settings set and
// not written yet. The first gives the orderly ending on the main thread until the deadline and ends
// the process if it is not over by then, or sooner when the main thread has not even taken the signal
// up (it is stuck); a copy whose bytes are written but whose sync is not over then is given its name
// first (recovery::nameUnfinished). The main thread's event loop is told too and ends the usual way
// when it can.
#pragma once

#include <QSocketNotifier>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tw::app {

class EndingGuard {
public:
    // From the signal to the process's end at the latest.
    static constexpr std::chrono::milliseconds kDeadline{4500};
    // A main thread that has not taken the signal up by then is stuck: the process ends without it
    // (its text is kept already; the children it started end with it).
    static constexpr std::chrono::milliseconds kAnswerWithin{2000};

    // Installs the signals' handlers and starts the ending thread. `onSignal` runs on the main thread
    // when its event loop sees the first ending signal, with the signal's name. One per process; main
    // thread.
    explicit EndingGuard(std::function<void(const std::string &)> onSignal);
    // The orderly ending is over: the thread ends (a deadline running no longer applies).
    ~EndingGuard();
    EndingGuard(const EndingGuard &) = delete;
    EndingGuard &operator=(const EndingGuard &) = delete;

    // When the first ending signal arrived; none before.
    std::optional<std::chrono::steady_clock::time_point> askedAt() const;

    // For tests of a stuck main thread only: SIGUSR2 makes the main thread sleep `seconds` once its
    // event loop sees it (after logging "the main thread stalls").
    void stallOnSigusr2(int seconds);

private:
    void watch();
    void onLoopPipe();

    std::function<void(const std::string &)> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::thread m_thread;
    // Keeps the unsaved text and writes the settings, from the first ending signal on.
    std::thread m_keeping;
    int m_stallSeconds = 0;
    bool m_ending = false;
    // The main thread took the ending signal up.
    std::atomic<bool> m_answered{false};
};

} // namespace tw::app
