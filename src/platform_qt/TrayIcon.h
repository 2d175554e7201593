// The menu-bar item on Linux: an icon in the desktop's system tray with the application's menu.
#pragma once

#include <QIcon>
#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace tw {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject *parent = nullptr);
    // Shows `icon` in the tray with `menu` (not owned). Without a system tray, logs the reason and
    // returns false; the application keeps running without the item.
    bool show(const QIcon &icon, QMenu *menu);
    bool visible() const;

private:
    QSystemTrayIcon *m_tray = nullptr;
};

} // namespace tw
