// Helpers of the caret overlay's view tests: a store over the overlay's reducer that writes down what
// the views send and keeps the state changes the reducer makes, but starts none of its effects; and a
// shortcut registry whose key releases the test presses.
#pragma once

#include "Screenshot.h"
#include "base/Executor.h"
#include "features/cursor/CursorFeature.h"
#include "store/Store.h"
#include "testing/TestScheduler.h"

#include <QCoreApplication>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tw::testing {

class OverlayViewStore {
public:
    OverlayViewStore()
        : m_runtime(Runtime<cursor::State, cursor::Action>::make(
              cursor::State{},
              [this](cursor::State &s, const cursor::Action &a) {
                  if (m_recording)
                      m_actions.push_back(a);
                  (void)cursor::reduce(s, a, cursor::Deps{});
                  return Effect<cursor::Action>::none();
              },
              m_scheduler, m_pool)) {}

    Store<cursor::State, cursor::Action> store() const {
        return Store<cursor::State, cursor::Action>::root(m_runtime);
    }
    const cursor::State &state() const { return m_runtime->state(); }
    // Brings the state where a test wants it, the way the feature would; not written down.
    void set(const cursor::Action &action) {
        m_recording = false;
        m_runtime->send(action);
        m_recording = true;
    }
    // What the views sent since the last call.
    std::vector<cursor::Action> take() { return std::exchange(m_actions, {}); }

private:
    TestScheduler m_scheduler;
    ThreadPool m_pool;
    std::vector<cursor::Action> m_actions;
    bool m_recording = true;
    std::shared_ptr<Runtime<cursor::State, cursor::Action>> m_runtime;
};

// Key releases of named shortcuts, pressed by the test.
class ReleasedShortcuts : public ShortcutRegistry {
public:
    std::optional<KeyboardShortcut> shortcut(const std::string &) override { return std::nullopt; }
    void setShortcut(const std::string &, std::optional<KeyboardShortcut>) override {}
    void reset(const std::vector<std::string> &) override {}
    Subscription onKeyDown(const std::string &, std::function<void()>) override { return {}; }
    Subscription onKeyUp(const std::string &name, std::function<void()> handler) override {
        auto id = m_next++;
        m_up[id] = {name, std::move(handler)};
        return Subscription([this, id] { m_up.erase(id); });
    }
    // Runs the handlers listening to the name now; returns how many there were.
    int release(const std::string &name) {
        std::vector<std::function<void()>> handlers;
        for (auto &[id, entry] : m_up) {
            if (entry.first == name)
                handlers.push_back(entry.second);
        }
        for (auto &h : handlers)
            h();
        return static_cast<int>(handlers.size());
    }

private:
    std::map<int, std::pair<std::string, std::function<void()>>> m_up;
    int m_next = 0;
};

inline cursor::Action commandAction(cursorcommand::Action a) {
    return cursor::Action(std::move(a));
}

} // namespace tw::testing
