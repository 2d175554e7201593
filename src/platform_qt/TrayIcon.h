// The menu-bar item on Linux: an icon in the desktop's system tray with the application's menu. The
// tray host may start after the application (as it often does at login): the item then appears as
// soon as the host does.
#pragma once

#include <QIcon>
#include <QObject>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tw {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject *parent = nullptr);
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

    QSystemTrayIcon *m_tray = nullptr;
    QTimer *m_watch = nullptr;
};

} // namespace tw
