#include "platform_qt/GlobalShortcuts.h"

#include "features/shared/ShortcutName.h"
#include "platform_qt/KeyCodes.h"
#include "platform_qt/KeyDisplay.h"
#include "support/Logger.h"

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>

namespace tw {

GlobalShortcuts::GlobalShortcuts(Settings &settings, std::unique_ptr<X11Keyboard> keyboard, QObject *parent)
    : QObject(parent), m_store(settings), m_keyboard(std::move(keyboard)) {
    if (m_keyboard) {
        m_notifier = new QSocketNotifier(m_keyboard->fileDescriptor(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &GlobalShortcuts::onEvents);
    }
}

std::unique_ptr<GlobalShortcuts> GlobalShortcuts::create(Settings &settings) {
    auto keyboard = X11Keyboard::connect();
    if (!keyboard) {
        TW_ERROR("global shortcuts are off: " + keyboard.error());
        return std::make_unique<GlobalShortcuts>(settings, nullptr);
    }
    return std::make_unique<GlobalShortcuts>(settings, std::move(*keyboard));
}

GlobalShortcuts::~GlobalShortcuts() {
    ungrabAll();
    m_handlers->byId.clear();
}

std::optional<KeyboardShortcut> GlobalShortcuts::shortcut(const std::string &name) {
    return m_store.shortcut(name);
}

std::optional<std::string> GlobalShortcuts::holder(const KeyboardShortcut &shortcut,
                                                   const std::string &besides) {
    for (const ShortcutName *n : ShortcutName::all)
        if (besides != n->name && m_store.shortcut(n->name) == shortcut)
            return std::string(n->name);
    return std::nullopt;
}

void GlobalShortcuts::letGo(const std::string &name) {
    auto held = m_store.shortcut(name);
    if (!held)
        return;
    while (auto other = holder(*held, name)) {
        m_store.set(*other, std::nullopt);
        TW_INFO("shortcut " + *other + " is now none: " + name + " took its combination");
    }
}

void GlobalShortcuts::setShortcut(const std::string &name, std::optional<KeyboardShortcut> shortcut) {
    m_store.set(name, shortcut);
    TW_INFO("shortcut " + name + " is now " +
            (shortcut ? keys::describe(shortcut->carbonKeyCode, shortcut->carbonModifiers)
                      : std::string("none")));
    letGo(name);
    scheduleRegrab();
    emit shortcutsChanged();
}

void GlobalShortcuts::reset(const std::vector<std::string> &names) {
    m_store.reset(names);
    for (const auto &name : names)
        letGo(name);
    scheduleRegrab();
    emit shortcutsChanged();
}

Subscription GlobalShortcuts::onKeyDown(const std::string &name, std::function<void()> handler) {
    return add(name, false, std::move(handler));
}

Subscription GlobalShortcuts::onKeyUp(const std::string &name, std::function<void()> handler) {
    return add(name, true, std::move(handler));
}

Subscription GlobalShortcuts::add(const std::string &name, bool keyUp, std::function<void()> handler) {
    m_store.define(name);
    auto id = m_handlers->next++;
    m_handlers->byId.emplace(id, Handler{name, keyUp, std::move(handler)});
    // Grabbed now, not at the next turn of the event loop: a view that listens while it is on screen
    // (the suggestion panel) has its keys before it is mapped, so a key pressed as soon as it shows
    // never goes to the editor. Keys already grabbed cost nothing here.
    if (m_keyboard && m_suspended == 0)
        regrab(false);
    else
        scheduleRegrab();
    std::weak_ptr<Handlers> weak = m_handlers;
    QPointer<GlobalShortcuts> self(this);
    return Subscription([weak, id, self] {
        auto handlers = weak.lock();
        if (!handlers)
            return;
        handlers->byId.erase(id);
        if (self)
            self->scheduleRegrab();
    });
}

Subscription GlobalShortcuts::suspend() {
    if (++m_suspended == 1)
        ungrabAll();
    QPointer<GlobalShortcuts> self(this);
    return Subscription([self] {
        if (self && --self->m_suspended == 0)
            self->scheduleRegrab();
    });
}

std::optional<QKeySequence> GlobalShortcuts::keySequence(const std::string &name) {
    auto recorded = shortcut(name);
    if (!recorded)
        return std::nullopt;
    return tw::keySequence(*recorded, m_keyboard.get());
}

std::optional<int> GlobalShortcuts::keyCodeFromNative(std::uint32_t nativeScanCode) const {
    if (!m_keyboard || nativeScanCode == 0 || nativeScanCode > 255)
        return std::nullopt;
    return m_keyboard->keyCodeOf(static_cast<std::uint8_t>(nativeScanCode));
}

// Grabs are remade once per turn of the event loop however many changes came in it, and always
// on the main thread, where the connection is used.
void GlobalShortcuts::scheduleRegrab() {
    if (!m_keyboard || m_regrabPending)
        return;
    m_regrabPending = true;
    QMetaObject::invokeMethod(
        this, [this] { regrab(true); }, Qt::QueuedConnection);
}

void GlobalShortcuts::ungrabAll() {
    if (!m_keyboard)
        return;
    for (const auto &g : m_grabbed)
        m_keyboard->ungrab(g.keycode, g.modifiers);
    m_grabbed.clear();
    m_namesByGrab.clear();
}

void GlobalShortcuts::regrab(bool readEvents) {
    m_regrabPending = false;
    if (!m_keyboard)
        return;
    std::map<Grab, std::vector<std::string>> wanted;
    if (m_suspended == 0) {
        std::set<std::string> names;
        for (const auto &[_, h] : m_handlers->byId)
            names.insert(h.name);
        for (const auto &name : names) {
            auto recorded = m_store.shortcut(name);
            if (!recorded)
                continue; // cleared: nothing to catch
            auto keycode = m_keyboard->keycodeFor(recorded->carbonKeyCode);
            if (!keycode) {
                TW_ERROR("shortcut " + name + " (" +
                         keys::describe(recorded->carbonKeyCode, recorded->carbonModifiers) +
                         ") has no key on this keyboard");
                continue;
            }
            wanted[Grab{*keycode, keys::xMaskFromCarbon(recorded->carbonModifiers)}].push_back(name);
        }
    }
    for (const auto &g : m_grabbed)
        if (!wanted.count(g))
            m_keyboard->ungrab(g.keycode, g.modifiers);
    int failures = 0;
    std::set<Grab> grabbed;
    for (const auto &[g, names] : wanted) {
        if (m_grabbed.count(g)) {
            grabbed.insert(g);
            continue;
        }
        auto result = m_keyboard->grab(g.keycode, g.modifiers);
        // Whatever part of it succeeded is undone with the rest later.
        grabbed.insert(g);
        if (!result) {
            ++failures;
            std::string list;
            for (const auto &n : names)
                list += (list.empty() ? "" : ", ") + n;
            TW_ERROR("shortcut " + list + " cannot be caught: " + result.error());
        }
    }
    bool changed = grabbed != m_grabbed || failures > 0;
    m_grabbed = std::move(grabbed);
    m_namesByGrab = std::move(wanted);
    // Said when what is caught changes; the keyboard changes that merely confirm it stay quiet.
    if (changed)
        TW_INFO("global shortcuts ready: " + std::to_string(m_grabbed.size() - failures) +
                " combination(s) caught");
    emit grabsUpdated(failures);
    // Replies read while grabbing may have queued events the socket will not signal again. Read
    // inside a caller's own work (a handler being added), they are read once it is done.
    if (readEvents)
        onEvents();
    else
        QMetaObject::invokeMethod(this, &GlobalShortcuts::onEvents, Qt::QueuedConnection);
}

void GlobalShortcuts::onEvents() {
    if (!m_keyboard)
        return;
    m_keyboard->dispatch([this](const X11Keyboard::KeyEvent &e) { onKey(e); },
                         [this] {
                             // Key codes may have moved. Only grabs that changed are remade, so
                             // the shortcuts keep working meanwhile (this comes whenever another
                             // keyboard device is used).
                             scheduleRegrab();
                         });
}

void GlobalShortcuts::onKey(const X11Keyboard::KeyEvent &event) {
    std::vector<std::string> names;
    bool keyUp = !event.press;
    if (event.press) {
        if (m_down.count(event.keycode))
            return; // held down: one press only
        Grab g{event.keycode, keys::xMaskFromCarbon(keys::carbonFromXMask(event.state))};
        auto it = m_namesByGrab.find(g);
        if (it == m_namesByGrab.end())
            return;
        names = it->second;
        m_down[event.keycode] = names;
    } else {
        auto it = m_down.find(event.keycode);
        if (it == m_down.end())
            return;
        names = std::move(it->second);
        m_down.erase(it);
    }
    // Handlers may add or remove handlers while they run.
    std::vector<std::function<void()>> calls;
    for (const auto &[_, h] : m_handlers->byId)
        if (h.keyUp == keyUp && std::find(names.begin(), names.end(), h.name) != names.end())
            calls.push_back(h.fn);
    for (auto &call : calls)
        call();
}

} // namespace tw
