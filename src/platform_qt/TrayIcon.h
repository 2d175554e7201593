// The menu-bar item on Linux: an icon in the desktop's system tray with the application's menu. The
// tray host may start after the application (as it often does at login): the item then appears as
// soon as the host does. On X11 the server tells when a host starts, so that waiting for one wakes
// nothing; elsewhere the desktop is asked now and then.
#pragma once

#include <QIcon>
#include <QObject>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tw {

class X11Desktop;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // `x11` (none off X11; it outlives the item) tells when a tray host starts.
    explicit TrayIcon(X11Desktop *x11 = nullptr, QObject *parent = nullptr);
    // Shows `icon` in the tray with `menu` (not owned). Returns whether a tray host is there now;
    // without one the reason is logged once, the application keeps running, and the item is put in
    // the first tray host that starts. Main thread.
    bool show(const QIcon &icon, QMenu *menu);
    // The item is meant to show.
    bool visible() const;
    // The item sits in a running tray host.
    bool inTray() const;

signals:
    // A tray host appeared after show() and the item was put in it.
    void trayAppeared();

private:
    void watchForTray();
    // Puts the item in the tray host that runs now; false while there is none.
    bool putInTray();

    X11Desktop *m_x11;
    QSystemTrayIcon *m_tray = nullptr;
    QTimer *m_watch = nullptr;
    QMetaObject::Connection m_hostWatch;
};

} // namespace tw
