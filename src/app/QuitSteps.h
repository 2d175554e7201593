// Times the steps of quitting: a step that takes longer than 200 ms is logged with its name, so a
// slow quit tells where it waited.
#pragma once

#include "support/Logger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

namespace tw::app {

class QuitSteps {
public:
    static constexpr std::chrono::milliseconds kSlow{200};

    explicit QuitSteps(std::string first) : m_step(std::move(first)), m_start(Clock::now()) { publish(); }
    ~QuitSteps() {
        end();
        std::atomic_ref<char>(s_current[0]).store('\0', std::memory_order_relaxed);
    }
    QuitSteps(const QuitSteps &) = delete;
    QuitSteps &operator=(const QuitSteps &) = delete;

    // Ends the running step and starts `step`.
    void next(std::string step) {
        end();
        m_step = std::move(step);
        m_start = Clock::now();
        publish();
    }

    // Copies the step under way (empty when none) into `out`; callable from any thread and from a
    // signal handler.
    static void copyCurrent(char *out, std::size_t size) {
        std::size_t i = 0;
        for (; i + 1 < size && i + 1 < sizeof s_current; ++i) {
            out[i] = std::atomic_ref<char>(s_current[i]).load(std::memory_order_relaxed);
            if (out[i] == '\0')
                return;
        }
        if (size > 0)
            out[i] = '\0';
    }

private:
    using Clock = std::chrono::steady_clock;
    void end() {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start);
        if (took > kSlow)
            TW_INFO("quitting: " + m_step + " took " + std::to_string(took.count()) + " ms");
    }
    void publish() {
        // Read by the ending's thread while it may change: one character at a time, atomically.
        const std::size_t n = std::min(m_step.size(), sizeof s_current - 1);
        std::atomic_ref<char>(s_current[0]).store('\0', std::memory_order_relaxed);
        std::atomic_ref<char>(s_current[n]).store('\0', std::memory_order_relaxed);
        for (std::size_t i = n; i-- > 0;)
            std::atomic_ref<char>(s_current[i]).store(m_step[i], std::memory_order_relaxed);
    }
    alignas(std::atomic_ref<char>::required_alignment) static inline char s_current[96] = {};
    std::string m_step;
    Clock::time_point m_start;
};

} // namespace tw::app
