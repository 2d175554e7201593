#include "platform_qt/TrayIcon.h"

#include "support/Logger.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tw {

namespace {
// How often the desktop is asked for a tray host while it has none: a cheap question to the X
// server (who owns the tray's selection), but a round trip that wakes the idle application, so not
// more often than a tray host that starts late needs to see the item soon.
constexpr int kTrayWatchMs = 2000;
} // namespace

TrayIcon::TrayIcon(QObject *parent) : QObject(parent) {}

bool TrayIcon::show(const QIcon &icon, QMenu *menu) {
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(this);
        // A left click opens the menu too, as a menu-bar item does.
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && m_tray->contextMenu())
                m_tray->contextMenu()->popup(m_tray->geometry().center());
        });
    }
    m_tray->setIcon(icon);
    m_tray->setContextMenu(menu);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray->show();
        return true;
    }
    TW_ERROR("no system tray is available yet: the menu-bar item shows once a tray starts; the global "
             "shortcuts still open Home");
    watchForTray();
    return false;
}

void TrayIcon::watchForTray() {
    if (!m_watch) {
        m_watch = new QTimer(this);
        m_watch->setInterval(kTrayWatchMs);
        connect(m_watch, &QTimer::timeout, this, [this] {
            if (!QSystemTrayIcon::isSystemTrayAvailable())
                return;
            m_watch->stop();
            // Shown once a host is there, so that the item goes into it whether or not the toolkit
            // follows hosts that start later.
            m_tray->hide();
            m_tray->show();
            TW_INFO("a system tray started: the menu-bar item is shown");
            emit trayAppeared();
        });
    }
    m_watch->start();
}

bool TrayIcon::visible() const {
    return m_tray && m_tray->isVisible();
}

bool TrayIcon::inTray() const {
    return visible() && QSystemTrayIcon::isSystemTrayAvailable() && !m_tray->geometry().isEmpty();
}

} // namespace tw
