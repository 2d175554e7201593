#include "platform_qt/TrayIcon.h"

#include "support/Logger.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace tw {

TrayIcon::TrayIcon(QObject *parent) : QObject(parent) {}

bool TrayIcon::show(const QIcon &icon, QMenu *menu) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        TW_ERROR(
            "no system tray is available: the menu-bar item is not shown; the global shortcuts still open "
            "Home");
        return false;
    }
    if (!m_tray)
        m_tray = new QSystemTrayIcon(this);
    m_tray->setIcon(icon);
    m_tray->setContextMenu(menu);
    // A left click opens the menu too, as a menu-bar item does.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && m_tray->contextMenu())
            m_tray->contextMenu()->popup(m_tray->geometry().center());
    });
    m_tray->show();
    return true;
}

bool TrayIcon::visible() const {
    return m_tray && m_tray->isVisible();
}

} // namespace tw
