#include "app/EditorWindowPresence.h"

#include "accessibility/InMemoryAccessibility.h"
#include "platform_qt/X11Desktop.h"
#include "support/Logger.h"

#include <QEvent>
#include <QWindow>

namespace tw::app {

EditorWindowPresence::EditorWindowPresence(std::shared_ptr<ax::InMemoryAccessibility> desktop,
                                           QWidget *window, ax::AXUIElement element, X11Desktop *x11,
                                           QObject *parent)
    : QObject(parent), m_desktop(std::move(desktop)), m_window(window), m_element(std::move(element)),
      m_x11(x11), m_settle(new QTimer(this)) {
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &EditorWindowPresence::tell);
    // The native window tells its exposure (it is unmapped when minimised or when its workspace is
    // left); the window itself tells being shown or hidden by the program.
    if (QWindow *native = window->windowHandle())
        native->installEventFilter(this);
    window->installEventFilter(this);
    readWorkspace();
    if (m_x11)
        connect(m_x11, &X11Desktop::desktopsChanged, this, [this] {
            readWorkspace();
            check();
        });
}

void EditorWindowPresence::readWorkspace() {
    m_onCurrentWorkspace =
        !m_x11 || !m_window || m_x11->onCurrentDesktop(static_cast<std::uint32_t>(m_window->winId()));
}

bool EditorWindowPresence::onScreen() const {
    if (!m_window || !m_window->isVisible())
        return false;
    QWindow *native = m_window->windowHandle();
    if (!native || !native->isExposed())
        return false;
    return m_onCurrentWorkspace;
}

void EditorWindowPresence::check() {
    // Counted from the first change of a burst: a window that keeps changing is told within a settle.
    if (!m_settle->isActive())
        m_settle->start();
}

void EditorWindowPresence::tell() {
    const bool shown = onScreen();
    if (shown == m_shown)
        return;
    m_shown = shown;
    TW_INFO(shown ? "the editor's window is on the screen again" : "the editor's window left the screen");
    m_desktop->post(m_element, shown ? ax::notification::windowShown : ax::notification::windowHidden);
}

bool EditorWindowPresence::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::Expose:
        // A window gliding over the editor's (the caret overlay) exposes it at each step, and the
        // window stays on the screen: such an exposure changes nothing to tell, and wakes nothing
        // later. (The toolkit has taken the exposure in by the time it is delivered.)
        if (!m_settle->isActive() && onScreen() == m_shown)
            break;
        check();
        break;
    case QEvent::Show:
    case QEvent::Hide:
        check();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tw::app
