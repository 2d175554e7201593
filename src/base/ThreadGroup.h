// The owner of the threads of one kind (a session's writer, a server's handshake, a released
// server's farewell and grace timer, a cancelled download's grace timer): each thread runs one job
// and ends by itself; the owner joins it, the finished ones whenever a new one starts and every
// one at the end, so that no thread of the kind outlives its owner.
#pragma once

#include "base/Scheduler.h"
#include "base/ThreadName.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tw {

class ThreadGroup {
public:
    // `kind` says what the threads are for in the log ("language-server writer"); each thread
    // carries `threadName` for the system.
    ThreadGroup(std::string kind, ThreadName threadName);
    // Joins every thread, waiting as long as one runs. A job may drop the last reference to its
    // own owner: its thread is then the one thread not joined (it is ending).
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup &) = delete;
    ThreadGroup &operator=(const ThreadGroup &) = delete;

    // Runs `job` on a new thread of this group. Any thread.
    void start(std::function<void()> job);
    // Joins the threads that end within `timeout`; returns whether none runs any more. Any thread
    // but one of this group's.
    bool joinFor(Duration timeout);
    // Gives up the threads still running (they run on unjoined); returns how many. Only for a quit
    // that must not wait on a thread stuck for good (on a process the system could not kill).
    std::size_t abandon();
    // The threads started and not joined yet.
    std::size_t size() const;
    const std::string &kind() const { return m_kind; }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };
    // What a thread touches after its job: its owner may be gone by then (the job released it).
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        std::list<Entry> threads;
    };
    // Under the state's mutex: joins the finished threads.
    static void reap(State &state);

    const std::string m_kind;
    const ThreadName m_threadName;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace tw
