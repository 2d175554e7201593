// The active application as the real desktop says it: follows the window manager's active window
// and makes the in-memory desktop activate the matching application, so that its workspace posts the
// activation notifications the program reacts to (the caret overlay and the floating icon hide while
// another application is active). The stand-in editor's window (and the dialogs over it) is the
// editor; this program's other windows are this program; any other client's window is an
// application of its own, told apart by its process (or, without one, its window class).
#pragma once

#include "accessibility/InMemoryAccessibility.h"
#include "platform_qt/X11Desktop.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace tw::app {

class DesktopActivation : public QObject {
    Q_OBJECT
public:
    // `editorWindow` gives the stand-in editor's window and the pid of its application in `desktop`,
    // or none while it is closed. Follows `x11` when given and its window manager publishes the
    // active window; otherwise logs once that it cannot and leaves activation to the windows.
    DesktopActivation(std::shared_ptr<ax::InMemoryAccessibility> desktop, std::string ownBundleIdentifier,
                      std::function<std::optional<std::pair<QWidget *, pid_t>>()> editorWindow,
                      X11Desktop *x11 = nullptr, QObject *parent = nullptr);

    // One change of the active window. Main thread.
    void follow(const X11Window &window);
    // This program as an application of the desktop (launched there on first use).
    ax::RunningApplication self();

private:
    std::shared_ptr<ax::InMemoryAccessibility> m_desktop;
    std::string m_own;
    std::function<std::optional<std::pair<QWidget *, pid_t>>()> m_editorWindow;
    std::optional<ax::RunningApplication> m_self;
    // Other clients' applications by "pid:<n>" or "class:<name>".
    std::map<std::string, ax::RunningApplication> m_others;
    bool m_published = false;
    bool m_toldUnpublished = false;
};

} // namespace tw::app
