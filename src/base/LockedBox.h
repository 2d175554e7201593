// A value behind a lock: every read and write takes the lock for the whole access.
#pragma once

#include <mutex>
#include <utility>

namespace tw {

template <class T> class LockedBox {
public:
    LockedBox() = default;
    explicit LockedBox(T value) : m_value(std::move(value)) {}

    T get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

} // namespace tw
