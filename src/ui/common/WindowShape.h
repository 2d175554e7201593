// The shapes of the borderless windows at the caret (the overlay's pieces, the floating icon). With a
// compositing manager they are drawn with real transparency and only their clicks are shaped; without
// one, what is drawn is cut to a 1-bit shape at the device pixel ratio, made from the content's own
// geometry (or its opaque pixels), and everything inside it is painted opaque: a half-transparent
// pixel would be shown black.
#pragma once

#include <QRegion>

#include <optional>

class QImage;
class QPainterPath;
class QWidget;

namespace tw {
class X11Desktop;
}

namespace tw::ui {

// The device pixels of a window `size` (device-independent) at `ratio` whose centres lie inside
// `path` (in the window's device-independent coordinates). Main thread.
QRegion devicePixelsInside(const QPainterPath &path, QSize size, qreal ratio);
// The pixels of `image` (any ratio; region in its device pixels) at least half opaque.
QRegion opaquePixels(const QImage &image);

// Keeps one top-level window shaped.
class WindowShaper {
public:
    // `window` is not owned and must outlive the shaper. `x11` (none off X11) shapes it on the X
    // server; without it the toolkit's mask stands in.
    WindowShaper(QWidget *window, X11Desktop *x11) : m_window(window), m_x11(x11) {}

    // `drawn`: the device pixels that are drawn, or none for the whole window (with a compositor);
    // `input`: the device pixels that take clicks. Creates the native window if need be, so that it
    // is shaped before it is first mapped. Main thread.
    void shape(const std::optional<QRegion> &drawn, const QRegion &input);
    // What is drawn (none: all of it) and what takes clicks now, in device pixels.
    const std::optional<QRegion> &drawn() const { return m_drawn; }
    const QRegion &input() const { return m_input; }

private:
    QWidget *m_window;
    X11Desktop *m_x11;
    std::optional<QRegion> m_drawn;
    QRegion m_input;
    quintptr m_shaped = 0; // the native window the shapes were given to
};

} // namespace tw::ui
