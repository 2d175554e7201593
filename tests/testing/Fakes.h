// Recording fakes of the platform interfaces the features call.
#pragma once

#include "features/shared/AnalyticsEvent.h"
#include "features/shared/ShortcutRegistry.h"
#include "features/shared/WindowOpener.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tw::testing {

// One ordered journal that every fake writes to, so tests can check what happened in which order.
class Journal {
public:
    // Appends under the mutex, so fakes called from several threads keep one order, the order in
    // which they take the lock.
    void add(std::string entry) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    // Returns a copy taken under the lock, so a test may read it while fakes still write.
    std::vector<std::string> entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

class FakeWindows : public WindowOpener {
public:
    // Journals each call as "open <id>", "settings", "about" or "quit".
    explicit FakeWindows(Journal &j) : m_j(j) {}
    void openWindow(const std::string &id) override { m_j.add("open " + id); }
    void openSettings() override { m_j.add("settings"); }
    void showAbout() override { m_j.add("about"); }
    void quit() override { m_j.add("quit"); }

private:
    Journal &m_j;
};

class FakeAnalytics : public Analytics {
public:
    explicit FakeAnalytics(Journal &j) : m_j(j) {}
    // Journals "log <name> k=v ..."; std::map iterates keys in sorted order, so the text is the
    // same whatever order the parameters were built in.
    void logEvent(const std::string &name, const std::map<std::string, std::string> &parameters) override {
        std::string e = "log " + name;
        for (const auto &[k, v] : parameters)
            e += " " + k + "=" + v;
        m_j.add(e);
    }

private:
    Journal &m_j;
};

// Journals nothing: keeps key-down handlers by name so a test can fire them with press();
// shortcut() always reports none and the setters do nothing.
class FakeShortcuts : public ShortcutRegistry {
public:
    std::map<std::string, std::function<void()>> keyDown;
    std::optional<KeyboardShortcut> shortcut(const std::string &) override { return std::nullopt; }
    void setShortcut(const std::string &, std::optional<KeyboardShortcut>) override {}
    void reset(const std::vector<std::string> &) override {}
    // One handler per name, so a later registration replaces an earlier one; the Subscription's
    // callback erases the name whichever handler holds it by then, and it captures this, so it
    // must not run after the fake is gone.
    Subscription onKeyDown(const std::string &name, std::function<void()> handler) override {
        keyDown[name] = std::move(handler);
        return Subscription([this, name] { keyDown.erase(name); });
    }
    // Key-up handlers are dropped; the Subscription returned is empty.
    Subscription onKeyUp(const std::string &, std::function<void()>) override { return {}; }
    void press(const std::string &name) {
        // A name with no handler does nothing.
        if (auto it = keyDown.find(name); it != keyDown.end())
            it->second();
    }
};

} // namespace tw::testing
