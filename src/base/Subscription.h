// RAII handle of something that can be cancelled: a subscription, a timer, a running job.
#pragma once

#include <functional>
#include <utility>

namespace tw {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, nullptr)) {}
    Subscription &operator=(Subscription &&other) noexcept {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    // Cancels once; later calls do nothing.
    void cancel() {
        if (auto c = std::exchange(m_cancel, nullptr))
            c();
    }
    // Gives up the handle without cancelling: the thing runs on unowned.
    void release() { m_cancel = nullptr; }
    bool active() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

} // namespace tw
