// Times the steps of quitting: a step that takes longer than 200 ms is logged with its name, so a
// slow quit tells where it waited.
#pragma once

#include "support/Logger.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace tw::app {

class QuitSteps {
public:
    static constexpr std::chrono::milliseconds kSlow{200};

    explicit QuitSteps(std::string first) : m_step(std::move(first)), m_start(Clock::now()) { publish(); }
    ~QuitSteps() {
        end();
        s_current[0] = '\0';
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

    // The step under way, empty when none; readable from a signal handler.
    static const char *current() { return s_current; }

private:
    using Clock = std::chrono::steady_clock;
    void end() {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start);
        if (took > kSlow)
            TW_INFO("quitting: " + m_step + " took " + std::to_string(took.count()) + " ms");
    }
    void publish() {
        const std::size_t n = std::min(m_step.size(), sizeof s_current - 1);
        std::copy_n(m_step.data(), n, s_current);
        s_current[n] = '\0';
    }
    static inline char s_current[96] = {};
    std::string m_step;
    Clock::time_point m_start;
};

} // namespace tw::app
