// A vector that copies share until one of them is changed (copy on write): a list of a hundred
// thousand rows passes from an effect into the state, and on to the views, without a copy.
// The change of a shared vector copies it first. Main thread for changes; reads anywhere.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace tw {

template <class T> class SharedVector {
public:
    using value_type = T;
    using size_type = std::size_t;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = typename std::vector<T>::iterator;

    SharedVector() = default;
    SharedVector(std::vector<T> items) // NOLINT: a vector stands wherever a shared one is asked for
        : m_items(std::make_shared<std::vector<T>>(std::move(items))) {}
    SharedVector(std::initializer_list<T> items) : SharedVector(std::vector<T>(items)) {}

    const std::vector<T> &get() const {
        static const std::vector<T> none;
        return m_items ? *m_items : none;
    }
    operator const std::vector<T> &() const { return get(); } // NOLINT

    std::size_t size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    const T &operator[](std::size_t i) const { return get()[i]; }
    const T &front() const { return get().front(); }
    const T &back() const { return get().back(); }
    const_iterator begin() const { return get().begin(); }
    const_iterator end() const { return get().end(); }

    T &operator[](std::size_t i) { return own()[i]; }
    T &front() { return own().front(); }
    T &back() { return own().back(); }
    iterator begin() { return own().begin(); }
    iterator end() { return own().end(); }
    void push_back(T item) { own().push_back(std::move(item)); }
    template <class... Args> T &emplace_back(Args &&...args) {
        return own().emplace_back(std::forward<Args>(args)...);
    }
    void pop_back() { own().pop_back(); }
    void resize(std::size_t n) { own().resize(n); }
    void reserve(std::size_t n) { own().reserve(n); }
    void clear() { m_items.reset(); }

    // Whether both are the same vector object: true means equal, false means nothing.
    bool sameAs(const SharedVector &other) const { return m_items == other.m_items; }
    bool operator==(const SharedVector &other) const { return sameAs(other) || get() == other.get(); }

private:
    std::vector<T> &own() {
        if (!m_items)
            m_items = std::make_shared<std::vector<T>>();
        else if (m_items.use_count() > 1)
            m_items = std::make_shared<std::vector<T>>(*m_items);
        return *m_items;
    }
    std::shared_ptr<std::vector<T>> m_items;
};

} // namespace tw
