#include "platform_qt/QtScreens.h"

#include "platform_qt/X11Desktop.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// The Qt screen showing an X monitor: the one whose origin is the monitor's (Qt keeps each screen's
// origin in the server's pixels), else the one of its name.
const QScreen *screenOf(const X11Monitor &monitor) {
    for (const QScreen *s : QGuiApplication::screens())
        if (s->geometry().topLeft() == monitor.pixels.topLeft())
            return s;
    for (const QScreen *s : QGuiApplication::screens())
        if (s->name().toStdString() == monitor.name)
            return s;
    return nullptr;
}

// A rectangle of a monitor's pixels in points: the monitor's origin stays, distances shrink by its
// scale; the edges are rounded inwards.
QRect inPoints(const QRect &pixels, QPoint origin, double scale) {
    const double left = origin.x() + (pixels.left() - origin.x()) / scale;
    const double top = origin.y() + (pixels.top() - origin.y()) / scale;
    const double right = origin.x() + (pixels.right() + 1 - origin.x()) / scale;
    const double bottom = origin.y() + (pixels.bottom() + 1 - origin.y()) / scale;
    const int l = int(std::ceil(left - 1e-6)), t = int(std::ceil(top - 1e-6));
    return QRect(l, t, int(std::floor(right + 1e-6)) - l, int(std::floor(bottom + 1e-6)) - t);
}

} // namespace

QtScreens::QtScreens(QObject *parent) : QObject(parent) {
    auto watch = [this](QScreen *screen) {
        connect(screen, &QScreen::geometryChanged, this, &QtScreens::refresh);
        connect(screen, &QScreen::availableGeometryChanged, this, &QtScreens::refresh);
        // A new scale changes every rectangle in points.
        connect(screen, &QScreen::physicalDotsPerInchChanged, this, &QtScreens::refresh);
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, &QtScreens::refresh);
    };
    for (QScreen *s : QGuiApplication::screens())
        watch(s);
    connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen *s) {
        watch(s);
        refresh();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, &QtScreens::refresh);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &QtScreens::refresh);
    if (X11Desktop *x11 = X11Desktop::instance()) {
        connect(x11, &X11Desktop::monitorsChanged, this, &QtScreens::refresh);
        // Docks mapped since the desktop was last read (no window manager announces them).
        x11->refreshMonitors();
    }
    refresh();
}

std::vector<ScreenArea> QtScreens::areas() {
    std::vector<ScreenArea> out;
    if (X11Desktop *x11 = X11Desktop::instance(); x11 && !x11->monitors().empty()) {
        const QScreen *primary = QGuiApplication::primaryScreen();
        for (const X11Monitor &m : x11->monitors()) {
            const QScreen *screen = screenOf(m);
            if (!screen)
                screen = primary;
            const double scale = screen ? screen->devicePixelRatio() : 1.0;
            out.push_back({inPoints(m.pixels, m.pixels.topLeft(), scale),
                           inPoints(m.workArea, m.pixels.topLeft(), scale), m.pixels});
        }
        return out;
    }
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return out;
    QList<QScreen *> all = QGuiApplication::screens();
    all.removeAll(primary);
    all.prepend(primary);
    for (const QScreen *s : all) {
        const QRect g = s->geometry();
        const double scale = s->devicePixelRatio();
        out.push_back({g, s->availableGeometry(),
                       QRect(g.topLeft(), QSize(int(std::lround(g.width() * scale)),
                                                int(std::lround(g.height() * scale))))});
    }
    return out;
}

ax::ScreenLayout QtScreens::read() {
    ax::ScreenLayout layout;
    const std::vector<ScreenArea> all = areas();
    if (all.empty())
        return layout;
    // One height for every monitor: the lowest bottom edge. Qt's y runs downwards from the top of
    // the desktop, placement coordinates upwards from this height.
    int bottom = 0;
    for (const ScreenArea &a : all)
        bottom = std::max(bottom, a.frame.y() + a.frame.height());
    const double height = bottom;
    auto placed = [height](const QRect &g) {
        return ax::Rect{double(g.x()), height - g.y() - g.height(), double(g.width()), double(g.height())};
    };
    for (const ScreenArea &a : all) {
        layout.frames.push_back(placed(a.frame));
        layout.visibleFrames.push_back(placed(a.available));
        layout.pixelFrames.push_back(ax::Rect{double(a.pixels.x()), double(a.pixels.y()),
                                              double(a.pixels.width()), double(a.pixels.height())});
    }
    layout.flipHeight = height;
    layout.main = 0;
    return layout;
}

QRect QtScreens::availableGeometry(const QScreen *screen) {
    if (!screen)
        return {};
    if (X11Desktop *x11 = X11Desktop::instance()) {
        for (const X11Monitor &m : x11->monitors())
            if (screenOf(m) == screen)
                return inPoints(m.workArea, m.pixels.topLeft(), screen->devicePixelRatio());
    }
    return screen->availableGeometry();
}

void QtScreens::refresh() {
    auto layout = read();
    {
        std::lock_guard lock(m_mutex);
        if (layout == m_layout)
            return;
        m_layout = std::move(layout);
    }
    emit changed();
}

ax::ScreenLayout QtScreens::screens() const {
    std::lock_guard lock(m_mutex);
    return m_layout;
}

} // namespace tw
