// Whether the stand-in editor's window is on the screen as the desktop shows it: mapped and exposed
// (a window manager unmaps the windows it minimises and those of the workspaces it leaves) and on the
// workspace shown now (EWMH). Each change is posted to the in-memory desktop as that window's own
// notification (AXWindowHidden, AXWindowShown), which the caret overlay and the floating icon follow
// as they follow the editor's other window notifications.
#pragma once

#include "accessibility/AXUIElement.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace tw {
class X11Desktop;
namespace ax {
class InMemoryAccessibility;
}
} // namespace tw

namespace tw::app {

class EditorWindowPresence : public QObject {
    Q_OBJECT
public:
    // `window` is the editor's window (shown already), `element` that window in `desktop`. Follows the
    // workspaces of `x11` when given (without it, only the window's own exposure counts). Main thread.
    EditorWindowPresence(std::shared_ptr<ax::InMemoryAccessibility> desktop, QWidget *window,
                         ax::AXUIElement element, X11Desktop *x11, QObject *parent = nullptr);

    // The window is on the screen, as last told.
    bool shown() const { return m_shown; }
    // A change is waiting for the window to settle before it is told.
    bool settling() const { return m_settle->isActive(); }
    // Looks at the window again once the events of this moment are in (kSettleMs), and posts the
    // change when there is one.
    void check();
    // A window manager may unmap and map the window several times within a few milliseconds as it
    // changes workspaces (metacity does): one notification tells where the window ended up. The
    // desktop hands each notification to its own pool thread, so a burst of them could be heard in
    // another order than told, and the last word be the wrong one.
    static constexpr int kSettleMs = 30;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool onScreen() const;
    void tell();
    // Reads the window's workspace against the one shown now (two round trips to the X server): only
    // when the desktop says either changed, not at every exposure (a window moving over the editor
    // exposes it at each step).
    void readWorkspace();

    std::shared_ptr<ax::InMemoryAccessibility> m_desktop;
    QPointer<QWidget> m_window;
    ax::AXUIElement m_element;
    X11Desktop *m_x11;
    bool m_onCurrentWorkspace = true;
    bool m_shown = true;
    QTimer *m_settle;
};

} // namespace tw::app
