// The shapes of the translucent borderless windows (the caret overlay, the floating icon): exactly
// the pixels their content paints are drawn and take clicks. Without a compositing manager nothing
// else is drawn, so no transparent pixel turns black; with one nothing else is drawn either, because
// a window manager's frame around the window takes every click in what is drawn, so a shadow margin
// beside the content would keep clicks from the windows beneath.
#pragma once

#include <QRegion>

class QWidget;

namespace tw::ui {

// The pixels of `area` (in `widget`'s coordinates) that the widget and its children paint at least
// half opaque, in `widget`'s coordinates. Main thread.
QRegion paintedRegion(QWidget *widget, const QRect &area);

// Keeps one top-level window shaped to what its content paints.
class WindowShaper {
public:
    // `window` is not owned and must outlive the shaper.
    explicit WindowShaper(QWidget *window) : m_window(window) {}

    // `painted` is what the content paints, in the window's coordinates; `inputs` whether it takes
    // clicks at all. Main thread.
    void shape(const QRegion &painted, bool inputs = true);
    // What is drawn and what takes clicks now.
    const QRegion &drawn() const { return m_drawn; }
    const QRegion &input() const { return m_input; }

private:
    QWidget *m_window;
    QRegion m_drawn;
    QRegion m_input;
    quintptr m_shaped = 0; // the native window the shapes were given to
};

} // namespace tw::ui
