// An in-memory desktop on a virtual-time main run loop with an executor whose jobs run when the
// test drains it, so every hop between threads happens in a known order on the test's thread.
#pragma once

#include "accessibility/ActiveApplication.h"
#include "accessibility/InMemoryAccessibility.h"
#include "accessibility/XcodeModel.h"
#include "base/Executor.h"
#include "testing/TestScheduler.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tw::ax::testing {

class QueueExecutor : public Executor {
public:
    void execute(std::function<void()> job) override {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    // Runs queued jobs (and the jobs they queue) in order; returns how many ran.
    std::size_t runAll() {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(m_mutex);
                if (m_jobs.empty())
                    return ran;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
            ++ran;
        }
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
};

struct Desktop {
    tw::testing::TestScheduler main;
    QueueExecutor executor;
    std::shared_ptr<InMemoryAccessibility> desktop = InMemoryAccessibility::create(main);

    Platform platform() {
        return Platform{desktop, desktop, desktop, &main, &executor, "fun.orvenna.Tarnwick"};
    }

    // Runs the main run loop and the executor until neither has anything left.
    void settle() {
        while (main.runPending() + executor.runAll() > 0) {
        }
    }

    // A bare application with elements built by the test.
    AXUIElement application(const std::string &name = "App") {
        auto app = desktop->launch("org.example." + name, name);
        return *desktop->applicationElement(app.processIdentifier);
    }
};

class DesktopFixture : public ::testing::Test, public Desktop {};

} // namespace tw::ax::testing
