// The dependency container: process-wide values looked up by type, each type being its own key,
// with scoped overrides for tests and previews. The composition root reads it to fill each
// feature's Deps; reducers never reach into it themselves.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

namespace tw {

class Dependencies {
public:
    // The value for T: the innermost override, else the live value, else one made by T's live
    // factory (registered with setLiveFactory) on first use. Null when there is none.
    template <class T> static std::shared_ptr<T> get() {
        std::lock_guard lock(mutex());
        auto& slot = table()[typeid(T)];
        if (!slot.overrides.empty()) return std::static_pointer_cast<T>(slot.overrides.back());
        if (!slot.live && slot.factory) slot.live = slot.factory();
        return std::static_pointer_cast<T>(slot.live);
    }

    template <class T> static void setLive(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex());
        table()[typeid(T)].live = std::move(value);
    }

    // `make` runs once, on the first get<T>() without a live value.
    template <class T> static void setLiveFactory(std::function<std::shared_ptr<T>()> make) {
        std::lock_guard lock(mutex());
        table()[typeid(T)].factory = [make = std::move(make)] { return std::shared_ptr<void>(make()); };
    }

    // While alive, get<T>() returns `value`. Overrides nest; destroy them in reverse order.
    template <class T> class Override {
    public:
        explicit Override(std::shared_ptr<T> value) {
            std::lock_guard lock(mutex());
            table()[typeid(T)].overrides.push_back(std::move(value));
        }
        ~Override() {
            std::lock_guard lock(mutex());
            auto& o = table()[typeid(T)].overrides;
            if (!o.empty()) o.pop_back();
        }
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;
    };

private:
    struct Slot {
        std::shared_ptr<void> live;
        std::function<std::shared_ptr<void>()> factory;
        std::vector<std::shared_ptr<void>> overrides;
    };
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::type_index, Slot>& table() {
        static std::map<std::type_index, Slot> s;
        return s;
    }
};

} // namespace tw
