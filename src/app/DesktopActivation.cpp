#include "app/DesktopActivation.h"

#include "support/AppInfo.h"
#include "support/Logger.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <utility>

namespace tw::app {

namespace {

// The window of this process with that X window id, if any.
QWindow *ownWindow(std::uint32_t id) {
    for (QWindow *window : QGuiApplication::allWindows()) {
        if (window->handle() && static_cast<std::uint32_t>(window->winId()) == id)
            return window;
    }
    return nullptr;
}

// `window` is `target` or a dialog over it.
bool belongsTo(QWindow *window, QWindow *target) {
    for (QWindow *w = window; w; w = w->transientParent()) {
        if (w == target)
            return true;
    }
    return false;
}

} // namespace

DesktopActivation::DesktopActivation(std::shared_ptr<ax::InMemoryAccessibility> desktop,
                                     std::string ownBundleIdentifier,
                                     std::function<std::optional<std::pair<QWidget *, pid_t>>()> editorWindow,
                                     X11Desktop *x11, QObject *parent)
    : QObject(parent), m_desktop(std::move(desktop)), m_own(std::move(ownBundleIdentifier)),
      m_editorWindow(std::move(editorWindow)) {
    if (!x11)
        return;
    auto tell = [this, x11] {
        m_published = x11->publishesActiveWindow();
        if (m_published)
            TW_INFO("following the window manager's active window");
        else if (!std::exchange(m_toldUnpublished, true))
            TW_INFO("no window manager publishes the active window: only this program's windows tell which "
                    "application is active");
    };
    tell();
    connect(x11, &X11Desktop::activeWindowChanged, this, [this, x11, tell](const X11Window &window) {
        if (x11->publishesActiveWindow() != m_published)
            tell();
        follow(window);
    });
    if (m_published)
        follow(x11->activeWindow());
}

ax::RunningApplication DesktopActivation::self() {
    if (!m_self)
        m_self = m_desktop->launch(m_own, AppInfo::name());
    return *m_self;
}

void DesktopActivation::follow(const X11Window &window) {
    // No active window (the pointer on the bare desktop): the last application stays active, as the
    // workspace keeps its frontmost application.
    if (window.id == 0)
        return;
    pid_t pid = 0;
    if (QWindow *own = ownWindow(window.id)) {
        const auto editor = m_editorWindow ? m_editorWindow() : std::nullopt;
        QWindow *editorHandle = editor && editor->first ? editor->first->windowHandle() : nullptr;
        pid = editorHandle && belongsTo(own, editorHandle) ? editor->second : self().processIdentifier;
    } else if (window.pid && *window.pid == ::getpid()) {
        pid = self().processIdentifier;
    } else {
        const std::string key =
            window.pid ? "pid:" + std::to_string(*window.pid) : "class:" + window.className;
        auto known = m_others.find(key);
        if (known == m_others.end()) {
            // Another client's application: it has no bundle identifier, so it is never taken for
            // the editor or for this program, whatever its window class says.
            const std::string name = !window.className.empty()  ? window.className
                                     : !window.instance.empty() ? window.instance
                                                                : window.title;
            known = m_others.emplace(key, m_desktop->launch(std::nullopt, name)).first;
        }
        pid = known->second.processIdentifier;
    }
    m_desktop->activate(pid);
}

} // namespace tw::app
