// The screens as the accessibility bridge and the windows read them. On X11 each monitor is the
// rectangle RandR reports and its available area is what the docks leave of it (X11Desktop::monitors);
// Qt's screens give only each monitor's scale. Off X11, Qt's screens as they are. Rectangles come in
// window-placement coordinates (y upwards from one height for all monitors), the primary first, and in
// device pixels (pixelFrames): the stand-in editor tells its places in the X server's pixels.
#pragma once

#include "accessibility/Workspace.h"

#include <QObject>
#include <QRect>

#include <mutex>
#include <vector>

class QScreen;

namespace tw {

class X11Desktop;

// One monitor in Qt's coordinates (points: each monitor's own origin, its pixels divided by its
// scale) and in device pixels.
struct ScreenArea {
    QRect frame;     // the whole monitor, points
    QRect available; // what windows may take, points
    QRect pixels;    // the whole monitor, device pixels
    bool operator==(const ScreenArea &) const = default;
};

class QtScreens : public QObject, public ax::Screens {
    Q_OBJECT
public:
    // Main thread; follows screens as they come, go and change, and docks as they reserve edges.
    explicit QtScreens(QObject *parent = nullptr);
    // Any thread: the layout as last seen on the main thread.
    ax::ScreenLayout screens() const override;
    // The monitors now, the primary first (main thread).
    static std::vector<ScreenArea> areas();
    // The layout of the monitors now (main thread).
    static ax::ScreenLayout read();
    // The area windows may take on `screen` (points): from X where the program runs on X11, else
    // Qt's available geometry. Main thread.
    static QRect availableGeometry(const QScreen *screen);

signals:
    // The layout changed (screens() holds the new one). Main thread.
    void changed();

private:
    void refresh();
    mutable std::mutex m_mutex;
    ax::ScreenLayout m_layout;
};

} // namespace tw
