#include "platform_qt/QtScreens.h"

#include <QGuiApplication>
#include <QScreen>

namespace tw {

QtScreens::QtScreens(QObject *parent) : QObject(parent) {
    auto watch = [this](QScreen *screen) {
        connect(screen, &QScreen::geometryChanged, this, &QtScreens::refresh);
        // A panel or dock that comes, goes or changes size.
        connect(screen, &QScreen::availableGeometryChanged, this, &QtScreens::refresh);
    };
    for (QScreen *s : QGuiApplication::screens())
        watch(s);
    connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen *s) {
        watch(s);
        refresh();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &QtScreens::refresh);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &QtScreens::refresh);
    refresh();
}

ax::ScreenLayout QtScreens::read() {
    ax::ScreenLayout layout;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return layout;
    QList<QScreen *> all = QGuiApplication::screens();
    all.removeAll(primary);
    all.prepend(primary);
    const double primaryHeight = primary->geometry().height();
    // Qt puts the origin at the top-left, y downwards.
    auto placed = [primaryHeight](const QRect &g) {
        return ax::Rect{double(g.x()), primaryHeight - g.y() - g.height(), double(g.width()),
                        double(g.height())};
    };
    for (QScreen *s : all) {
        layout.frames.push_back(placed(s->geometry()));
        layout.visibleFrames.push_back(placed(s->availableGeometry()));
    }
    layout.main = 0;
    return layout;
}

void QtScreens::refresh() {
    auto layout = read();
    std::lock_guard lock(m_mutex);
    m_layout = std::move(layout);
}

ax::ScreenLayout QtScreens::screens() const {
    std::lock_guard lock(m_mutex);
    return m_layout;
}

} // namespace tw
