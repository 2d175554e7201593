// Watches the keys pressed anywhere on the desktop, in this program's windows and in every other's,
// without taking them from the window they go to. Its own connection to the X server.
#pragma once

#include "base/Subscription.h"
#include "platform_qt/X11Keyboard.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace tw {

class KeyMonitor : public QObject {
    Q_OBJECT
public:
    // `keyboard` may be null (no X display, no XInput 2): handlers are kept but never run. Main thread.
    explicit KeyMonitor(std::unique_ptr<X11Keyboard> keyboard, QObject *parent = nullptr);
    // Connects to $DISPLAY (or `display`); when that or the watch fails, logs why and goes on blind.
    static std::unique_ptr<KeyMonitor> create(const char *display = nullptr);
    ~KeyMonitor() override;

    // Runs `handler` on the main thread whenever the key with that stored key code is pressed, for as
    // long as the handle lives.
    Subscription onKeyDown(int keyCode, std::function<void()> handler);
    bool watching() const { return m_keyboard != nullptr; }

    // The stored key code of Escape.
    static constexpr int kEscape = 53;

private:
    struct Handler {
        int keyCode;
        std::function<void()> fn;
    };
    struct Handlers {
        std::map<std::uint64_t, Handler> byId;
        std::uint64_t next = 0;
    };
    void onEvents();

    std::unique_ptr<X11Keyboard> m_keyboard;
    QSocketNotifier *m_notifier = nullptr;
    std::shared_ptr<Handlers> m_handlers = std::make_shared<Handlers>();
};

} // namespace tw
