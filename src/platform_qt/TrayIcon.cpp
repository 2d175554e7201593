#include "platform_qt/TrayIcon.h"

#include "platform_qt/X11Desktop.h"
#include "support/Logger.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tw {

namespace {
// Without a server that tells when a tray host starts: how often the desktop is asked for one while it
// has none. A round trip that wakes the idle application, so not more often than a tray host that
// starts late needs to see the item soon.
constexpr int kTrayWatchMs = 2000;
} // namespace

TrayIcon::TrayIcon(X11Desktop *x11, QObject *parent) : QObject(parent), m_x11(x11) {}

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
    if (m_x11 && m_x11->watchesSelections()) {
        if (!m_hostWatch)
            m_hostWatch = connect(m_x11, &X11Desktop::trayHostChanged, this, [this](bool running) {
                if (running)
                    putInTray();
            });
        // A host that took the tray's selection since the toolkit looked is not announced again.
        if (m_x11->trayHost())
            QMetaObject::invokeMethod(
                this, [this] { putInTray(); }, Qt::QueuedConnection);
        return;
    }
    if (!m_watch) {
        m_watch = new QTimer(this);
        m_watch->setInterval(kTrayWatchMs);
        connect(m_watch, &QTimer::timeout, this, [this] { putInTray(); });
    }
    m_watch->start();
}

bool TrayIcon::putInTray() {
    if (!m_tray || !QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    if (m_watch)
        m_watch->stop();
    disconnect(m_hostWatch);
    m_hostWatch = {};
    // Shown once a host is there, so that the item goes into it whether or not the toolkit follows
    // hosts that start later.
    m_tray->hide();
    m_tray->show();
    TW_INFO("a system tray started: the menu-bar item is shown");
    emit trayAppeared();
    return true;
}

bool TrayIcon::visible() const {
    return m_tray && m_tray->isVisible();
}

bool TrayIcon::inTray() const {
    return visible() && QSystemTrayIcon::isSystemTrayAvailable() && !m_tray->geometry().isEmpty();
}

} // namespace tw
