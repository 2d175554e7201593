// The global keyboard-shortcut registry: shortcuts stored in the user defaults (ShortcutStore),
// caught whichever application is active through passive key grabs on the X root window, and
// handed to the handlers registered for their names on the main thread.
#pragma once

#include "features/shared/ShortcutRegistry.h"
#include "platform_qt/ShortcutStore.h"
#include "platform_qt/X11Keyboard.h"

#include <QKeySequence>
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;

namespace tw {

class GlobalShortcuts : public QObject, public ShortcutRegistry {
    Q_OBJECT
public:
    // `keyboard` may be null (no X display): shortcuts are still stored, read and recorded, but
    // nothing is grabbed and no handler runs. Main thread; `settings` outlives this.
    GlobalShortcuts(Settings &settings, std::unique_ptr<X11Keyboard> keyboard, QObject *parent = nullptr);
    // Connects to $DISPLAY; when that fails, logs why and goes on without grabs.
    static std::unique_ptr<GlobalShortcuts> create(Settings &settings);
    ~GlobalShortcuts() override;

    std::optional<KeyboardShortcut> shortcut(const std::string &name) override;
    void setShortcut(const std::string &name, std::optional<KeyboardShortcut> shortcut) override;
    void reset(const std::vector<std::string> &names) override;
    Subscription onKeyDown(const std::string &name, std::function<void()> handler) override;
    Subscription onKeyUp(const std::string &name, std::function<void()> handler) override;

    // While any returned handle lives, nothing is grabbed, so a recorder sees every key.
    Subscription suspend();
    // The recorded shortcut of a name as the current layout shows it; nothing when there is none
    // or its key has no key equivalent.
    std::optional<QKeySequence> keySequence(const std::string &name);
    // The stored key code of a key event's native scan code (an X key code); nothing without X or
    // for keys outside the table.
    std::optional<int> keyCodeFromNative(std::uint32_t nativeScanCode) const;
    bool suspended() const { return m_suspended > 0; }
    // Which of the nine names other than `besides` holds `shortcut` now; nothing when none does.
    std::optional<std::string> holder(const KeyboardShortcut &shortcut, const std::string &besides);
    // Combinations grabbed now (for diagnostics and tests).
    std::size_t activeGrabs() const { return m_grabbed.size(); }

signals:
    // A name's shortcut was recorded, cleared or reset.
    void shortcutsChanged();
    // The grabs were (re)made; `failures` of them are held by other programs.
    void grabsUpdated(int failures);

private:
    // Clears every other name that holds the combination `name` holds now: one key never starts two
    // things.
    void letGo(const std::string &name);
    struct Handler {
        std::string name;
        bool keyUp = false;
        std::function<void()> fn;
    };
    struct Grab {
        std::uint8_t keycode;
        std::uint16_t modifiers;
        auto operator<=>(const Grab &) const = default;
    };
    // What the handlers hold on to: outlives this object when they do.
    struct Handlers {
        std::map<std::uint64_t, Handler> byId;
        std::uint64_t next = 0;
    };

    Subscription add(const std::string &name, bool keyUp, std::function<void()> handler);
    void scheduleRegrab();
    void regrab(bool readEvents);
    void ungrabAll();
    void onEvents();
    void onKey(const X11Keyboard::KeyEvent &event);

    ShortcutStore m_store;
    std::unique_ptr<X11Keyboard> m_keyboard;
    QSocketNotifier *m_notifier = nullptr;
    std::shared_ptr<Handlers> m_handlers = std::make_shared<Handlers>();
    std::set<Grab> m_grabbed;
    std::map<Grab, std::vector<std::string>> m_namesByGrab;
    // Key codes held down now, with the names their press matched (their key-up handlers follow).
    std::map<std::uint8_t, std::vector<std::string>> m_down;
    int m_suspended = 0;
    bool m_regrabPending = false;
};

} // namespace tw
